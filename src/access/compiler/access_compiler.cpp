/*
 * Turns the parsed policy definition into grant and refusal tables, and writes such tables as
 * JSON. Control runs in one direction: the permission sets are read into a catalogue first, then
 * the capabilities are taken in order, and for each one its permission references are resolved
 * against the finished catalogue and its commands written into the tables. Resolved permissions
 * are pointers into the catalogue, so it must stay alive and unchanged while capabilities are
 * added. The first error stops the whole compilation, and outer steps put their context in front
 * of the message, so a half-filled table is never returned.
 */
#include "access/compiler/access_compiler.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "access/json_keys.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

// --- Reading JSON shapes ----------------------------------------------------

Result<std::string> read_text(const json& value, std::string_view what) {
    // The type test must come first: get_ref() to a string is only valid on a JSON string, and the
    // short-circuit keeps it from running on anything else.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        return fail(concat(what, " must be a non-empty string"));
    }
    return value.get<std::string>();
}

// An absent key reads as an empty list.
Result<std::vector<std::string>> read_text_list(const json& object, std::string_view key, std::string_view what) {
    std::vector<std::string> out;
    const auto found = object.find(key);
    if (found == object.end()) return out;
    const std::string whole = concat(what, " key ", in_quotes(key));
    if (!found->is_array()) return fail(concat(whole, " must be an array of strings"));
    // One bad item fails the whole list, so callers never work with a shortened one. Order and
    // duplicates are kept as written.
    for (const json& item : *found) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
            return fail(concat(whole, " must hold only non-empty strings"));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// --- The permission catalogue -----------------------------------------------

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;  // command names without prefix
    std::vector<std::string> deny;
};

// Permissions generated from "commands" come first, in pairs, followed by the explicitly listed
// ones. read_permission_set() makes sure that identifiers are unique within the set, which lets
// find_permission() stop at the first match.
struct PermissionSet {
    std::vector<Permission> permissions;
    // No value means the set has no "default" key, and a reference to its default is an error. An
    // empty list is a valid default that expands to nothing.
    std::optional<std::vector<std::string>> default_set;  // references, see expand_default()
};

using Catalogue = std::map<std::string, PermissionSet>;

// The result points into set.permissions, so it holds only while that vector is not changed. Null
// means that no permission has this identifier.
const Permission* find_permission(const PermissionSet& set, std::string_view identifier) {
    for (const Permission& permission : set.permissions) {
        if (permission.identifier == identifier) return &permission;
    }
    return nullptr;
}

// "save_text_file" becomes "save-text-file", giving the identifiers "allow-save-text-file" and
// "deny-save-text-file". Only identifiers are rewritten; the allow and deny lists keep the command
// as it was written.
std::string hyphenated(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// An explicitly listed permission: {"identifier", "allow"?, "deny"?, "description"?}.
Result<Permission> read_permission(const json& object, const std::vector<std::string>& commands,
                                   std::string_view set_what) {
    if (!object.is_object()) return fail(concat(set_what, ": each permission must be an object"));
    const auto identifier_value = object.find("identifier");
    if (identifier_value == object.end()) {
        return fail(concat(set_what, ": a permission has no \"identifier\""));
    }
    auto identifier = read_text(*identifier_value, concat(set_what, ": a permission identifier"));
    if (!identifier) return propagate(identifier);
    const std::string what = concat(set_what, " permission ", in_quotes(*identifier));
    if (auto keys = check_keys(object, {"identifier", "allow", "deny", "description"}, what); !keys) {
        return propagate(keys);
    }
    // The description is checked for its type and then dropped; it reaches neither the catalogue
    // nor the tables.
    if (const auto description = object.find("description"); description != object.end()) {
        if (!description->is_string()) return fail(concat(what, " key \"description\" must be a string"));
    }
    Permission permission{.identifier = *identifier, .allow = {}, .deny = {}};
    // Pairs each key with the list it fills, so both go through the same checks. A permission may
    // leave out both keys; it then resolves without adding any entry.
    for (auto [key, list] : {std::pair{"allow", &permission.allow}, std::pair{"deny", &permission.deny}}) {
        auto read = read_text_list(object, key, what);
        if (!read) return propagate(read);
        for (const std::string& command : *read) {
            // Compared with the command as written, not its hyphenated form: for a set listing
            // "save_text_file", "save-text-file" is refused here.
            if (!contains(commands, command)) {
                return fail(concat(what, " names command ", in_quotes(command),
                                   ", which its set does not list under \"commands\""));
            }
        }
        *list = std::move(*read);
    }
    return permission;
}

// A set: {"commands"?, "permissions"?, "default"?}. Each command yields the
// permissions "allow-<command>" and "deny-<command>" (underscores become
// hyphens); "permissions" lists any others.
Result<PermissionSet> read_permission_set(std::string_view name, const json& object) {
    const std::string what = concat("permission set ", in_quotes(name));
    if (!object.is_object()) return fail(concat(what, " must be an object"));
    if (auto keys = check_keys(object, {"commands", "permissions", "default"}, what); !keys) {
        return propagate(keys);
    }
    // Commands are read before permissions because read_permission() checks its lists against
    // them. A set without "commands" can therefore hold only permissions whose allow and deny
    // lists are empty.
    auto commands = read_text_list(object, "commands", what);
    if (!commands) return propagate(commands);

    PermissionSet set;
    for (const std::string& command : *commands) {
        // Full command names use ':' and '|' as separators, as in "plugin:notification|notify".
        // Keeping both out of the command means the text after the last '|' is always the whole
        // command.
        if (command.find_first_of(":|") != std::string::npos) {
            return fail(concat(what, " command ", in_quotes(command), " must not hold ':' or '|'"));
        }
        set.permissions.push_back({.identifier = "allow-" + hyphenated(command), .allow = {command}, .deny = {}});
        set.permissions.push_back({.identifier = "deny-" + hyphenated(command), .allow = {}, .deny = {command}});
    }
    if (const auto listed = object.find("permissions"); listed != object.end()) {
        if (!listed->is_array()) return fail(concat(what, " key \"permissions\" must be an array"));
        for (const json& item : *listed) {
            auto permission = read_permission(item, *commands, what);
            if (!permission) return propagate(permission);
            set.permissions.push_back(std::move(*permission));
        }
    }
    // Runs once generated and listed permissions are together, so it also catches clashes between
    // them: a listed "allow-notify" beside the command "notify", a command listed twice, or "a_b"
    // beside "a-b", which both yield "allow-a-b". "default" is kept free because expand() reads it
    // as the default set, and ':' because parse_ref() splits there.
    for (std::size_t i = 0; i < set.permissions.size(); ++i) {
        const std::string& identifier = set.permissions[i].identifier;
        if (identifier == "default" || identifier.find(':') != std::string::npos) {
            return fail(concat(what, " permission identifier ", in_quotes(identifier), " is reserved or holds ':'"));
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (set.permissions[j].identifier == identifier) {
                return fail(concat(what, " has permission ", in_quotes(identifier), " twice"));
            }
        }
    }
    // Asks for the key explicitly because read_text_list() returns an empty list for an absent key
    // too, which would hide the difference between no default set and an empty one.
    if (object.contains("default")) {
        auto default_set = read_text_list(object, "default", what);
        if (!default_set) return propagate(default_set);
        set.default_set = std::move(*default_set);
    }
    return set;
}

// Set names must not be empty but may hold colons. The map keeps its keys and sets at fixed
// addresses, which the pointers in ResolvedPermission depend on.
Result<Catalogue> read_catalogue(const json& object) {
    if (!object.is_object()) return fail("\"permissionSets\" must be an object of permission sets by name");
    Catalogue catalogue;
    for (const auto& item : object.items()) {
        if (item.key().empty()) return fail("a permission set has an empty name");
        auto set = read_permission_set(item.key(), item.value());
        if (!set) return propagate(set);
        catalogue.emplace(item.key(), std::move(*set));
    }
    return catalogue;
}

// --- Resolving permission references ----------------------------------------

// "set:identifier", split at the last ':' (set names hold colons: "core:window").
// A bare identifier belongs to the application's own set.
struct PermissionRef {
    std::string set;
    std::string identifier;
};

// "core:window:allow-close" gives set "core:window" and identifier "allow-close"; "allow-notify"
// gives the application's set. Nothing is looked up here: an empty or unknown part is refused
// later by expand().
PermissionRef parse_ref(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return {std::string(app_permission_set), std::string(text)};
    return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// Both pointers borrow from the catalogue. The set name is carried along because a permission does
// not know its set, and full_command_name() needs it for the prefix.
struct ResolvedPermission {
    const std::string* set;  // key in the catalogue
    const Permission* permission;
};

// Appends the permissions `ref` stands for (a default set expands into its
// members). A permission reached twice adds nothing new: append_entry() keeps
// one of each entry. `expanding` holds the sets whose
// default set is being expanded, to catch a default set that includes itself.
Result<void> expand(const Catalogue& catalogue, const PermissionRef& ref, std::vector<std::string>& expanding,
                    std::vector<ResolvedPermission>& out) {
    const auto set = catalogue.find(ref.set);
    if (set == catalogue.end()) return fail(concat("unknown permission set ", in_quotes(ref.set)));

    if (ref.identifier == "default") {
        if (!set->second.default_set) {
            return fail(concat("permission set ", in_quotes(ref.set), " has no default set"));
        }
        // Catches longer loops as well: if the default of "a" names "b:default" and that one names
        // "a:default", the third step finds "a" still on the stack. Without this test the
        // recursion would not end.
        if (contains(expanding, ref.set)) {
            return fail(concat("the default set of ", in_quotes(ref.set), " includes itself"));
        }
        expanding.push_back(ref.set);
        // A bare member must not go through parse_ref(), which would place it in the application's
        // set. A bare "default" here refers to the set itself and is refused as including itself.
        for (const std::string& member : *set->second.default_set) {
            // A member without a set belongs to the set whose default it is.
            PermissionRef member_ref =
                member.find(':') == std::string::npos ? PermissionRef{ref.set, member} : parse_ref(member);
            auto expanded = expand(catalogue, member_ref, expanding, out);
            if (!expanded) {
                return fail(concat("in the default set of ", in_quotes(ref.set), ": ", expanded.error()));
            }
        }
        // Popping leaves only the sets on the current path, so a default set may be reached twice
        // through different branches; only a loop is an error. The error returns skip the pop,
        // which is fine because the caller gives up and drops the stack.
        expanding.pop_back();
        return {};
    }

    const Permission* permission = find_permission(set->second, ref.identifier);
    if (permission == nullptr) {
        return fail(concat("permission set ", in_quotes(ref.set), " has no permission ", in_quotes(ref.identifier)));
    }
    out.push_back({&set->first, permission});
    return {};
}

// --- Capabilities -----------------------------------------------------------

struct Capability {
    std::string identifier;
    std::vector<Origin> origins;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
};

std::string substitute(std::string text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// {"identifier", "description"?, "local"?, "remote"?: {"urls"}, "windows"?,
//  "webviews"?, "permissions"}.
Result<Capability> read_capability(const json& object, std::string_view maker_domain) {
    if (!object.is_object()) return fail("each capability must be an object");
    const auto identifier_value = object.find("identifier");
    if (identifier_value == object.end()) return fail("a capability has no \"identifier\"");
    auto identifier = read_text(*identifier_value, "a capability identifier");
    if (!identifier) return propagate(identifier);
    const std::string what = concat("capability ", in_quotes(*identifier));
    if (auto keys = check_keys(
            object, {"identifier", "description", "local", "remote", "windows", "webviews", "permissions"}, what);
        !keys) {
        return propagate(keys);
    }
    if (const auto description = object.find("description"); description != object.end()) {
        if (!description->is_string()) return fail(concat(what, " key \"description\" must be a string"));
    }

    Capability capability{.identifier = *identifier, .origins = {}, .windows = {}, .webviews = {}, .permissions = {}};
    if (const auto local = object.find("local"); local != object.end()) {
        if (!local->is_boolean()) return fail(concat(what, " key \"local\" must be true or false"));
        // An explicit false counts the same as an absent key: it adds no origin and does not
        // cancel remote URLs.
        if (local->get<bool>()) capability.origins.emplace_back(LocalOrigin{});
    }
    if (const auto remote = object.find("remote"); remote != object.end()) {
        const std::string remote_what = concat(what, " key \"remote\"");
        if (!remote->is_object()) return fail(concat(remote_what, " must be an object"));
        if (auto keys = check_keys(*remote, {"urls"}, remote_what); !keys) return propagate(keys);
        auto urls = read_text_list(*remote, "urls", remote_what);
        if (!urls) return propagate(urls);
        for (const std::string& written : *urls) {
            std::string pattern = substitute(written, maker_domain_placeholder, maker_domain);
            // The known placeholder is gone by now, so a remaining "${" is a misspelt or
            // unsupported one. The message quotes the pattern as written, which is what the reader
            // can find in the definition.
            if (pattern.find("${") != std::string::npos) {
                return fail(concat(what, " remote URL pattern ", in_quotes(written), " holds an unknown placeholder"));
            }
            // The compiled pattern is thrown away; the tables carry only the text, which is
            // compiled again at start-up. Trying it here makes a bad pattern fail the build
            // instead of the start.
            if (auto compiled = compile_origin_pattern(pattern); !compiled) {
                return fail(concat(what, ": ", compiled.error()));
            }
            capability.origins.emplace_back(RemoteOrigin{std::move(pattern)});
        }
    }
    // Also reached with "local": false or an empty "urls" list. add_capability() writes one entry
    // per origin, so without this test such a capability would silently have no effect.
    if (capability.origins.empty()) {
        return fail(concat(what, " admits no pages: it needs \"local\": true or remote URLs"));
    }

    for (auto [key, list] : {std::pair{"windows", &capability.windows}, std::pair{"webviews", &capability.webviews},
                             std::pair{"permissions", &capability.permissions}}) {
        auto read = read_text_list(object, key, what);
        if (!read) return propagate(read);
        *list = std::move(*read);
    }
    // One of the two lists is enough, since an entry is matched by window or by webview label.
    // With both empty, its entries could never match a call.
    if (capability.windows.empty() && capability.webviews.empty()) {
        return fail(concat(what, " names no window or webview labels"));
    }
    if (capability.permissions.empty()) return fail(concat(what, " names no permissions"));
    return capability;
}

// Adds `entry` unless the command already has an identical one.
void append_entry(EntryTable& table, std::string command, GrantEntry entry) {
    // Looking up with [] creates the command's list on first use. Entries are equal only if origin
    // and both label lists agree in order too, so the same labels in another order make a second
    // entry.
    std::vector<GrantEntry>& entries = table[std::move(command)];
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
}

// Resolves all the capability's permissions before writing, so a bad reference leaves the tables
// as they were.
Result<void> add_capability(const Catalogue& catalogue, const Capability& capability, AccessTables& tables) {
    std::vector<ResolvedPermission> resolved;
    for (const std::string& name : capability.permissions) {
        // A fresh stack for each name: loops matter only within a single expansion.
        std::vector<std::string> expanding;
        auto expanded = expand(catalogue, parse_ref(name), expanding, resolved);
        if (!expanded) {
            return fail(concat("capability ", in_quotes(capability.identifier), " permission ", in_quotes(name), ": ",
                               expanded.error()));
        }
    }
    for (const ResolvedPermission& item : resolved) {
        // Allowed commands go to the grants and denied ones to the refusals, with the same origins
        // and labels. There is one entry per command and origin, while the label lists stay whole:
        // "allow-notify" from set "notification", with local pages and one remote URL, gives two
        // grants under "plugin:notification|notify".
        for (auto [commands, table] : {std::pair{&item.permission->allow, &tables.grants},
                                       std::pair{&item.permission->deny, &tables.refusals}}) {
            for (const std::string& command : *commands) {
                for (const Origin& origin : capability.origins) {
                    append_entry(*table, full_command_name(*item.set, command),
                                 GrantEntry{origin, capability.windows, capability.webviews});
                }
            }
        }
    }
    return {};
}

// --- Tables as JSON ---------------------------------------------------------

json entry_to_json(const GrantEntry& entry) {
    json out = json::object();
    // "urlPattern" is written for remote origins only, while both label lists are written even
    // when empty.
    if (const auto* remote = std::get_if<RemoteOrigin>(&entry.origin)) {
        out["origin"] = "remote";
        out["urlPattern"] = remote->url_pattern;
    } else {
        out["origin"] = "local";
    }
    out["windows"] = entry.windows;
    out["webviews"] = entry.webviews;
    return out;
}

}  // namespace

// Sets "core:window" and "window" give the same prefix, so "close" in either becomes
// "plugin:window|close" and their entries share one table key. Only a leading "core:" is removed.
std::string full_command_name(std::string_view set, std::string_view command) {
    if (set == app_permission_set) return std::string(command);
    constexpr std::string_view core_prefix = "core:";
    const std::string_view service = set.starts_with(core_prefix) ? set.substr(core_prefix.size()) : set;
    return concat("plugin:", service, "|", command);
}

Result<AccessTables> compile_access_policy(const nlohmann::json& definition, std::string_view maker_domain) {
    // Checked before anything else because the domain is pasted into URL patterns as plain text.
    if (auto domain = check_maker_domain(maker_domain); !domain) return propagate(domain);
    if (!definition.is_object()) return fail("the access policy definition must be a JSON object");
    if (auto keys = check_keys(definition, {"permissionSets", "capabilities"}, "the access policy definition"); !keys) {
        return propagate(keys);
    }
    const auto sets = definition.find("permissionSets");
    if (sets == definition.end()) return fail("the access policy definition has no \"permissionSets\"");
    auto catalogue = read_catalogue(*sets);
    if (!catalogue) return propagate(catalogue);

    const auto capabilities = definition.find("capabilities");
    // The key is required, but an empty array is accepted and gives two empty tables.
    if (capabilities == definition.end() || !capabilities->is_array()) {
        return fail("the access policy definition needs \"capabilities\": an array");
    }
    AccessTables tables;
    std::vector<std::string> identifiers;
    for (const json& object : *capabilities) {
        auto capability = read_capability(object, maker_domain);
        if (!capability) return propagate(capability);
        // Identifiers serve this test and the error messages; the tables do not record which
        // capability an entry came from.
        if (contains(identifiers, capability->identifier)) {
            return fail(concat("capability ", in_quotes(capability->identifier), " is defined twice"));
        }
        identifiers.push_back(capability->identifier);
        if (auto added = add_capability(*catalogue, *capability, tables); !added) {
            return propagate(added);
        }
    }
    return tables;
}

nlohmann::json access_tables_to_json(const AccessTables& tables) {
    json out = json::object();
    // Both keys are written even if a table is empty. Entries keep their order within a command,
    // which reading back to an equal value depends on, since the lists are compared in order.
    for (auto [key, table] : {std::pair{"grants", &tables.grants}, std::pair{"refusals", &tables.refusals}}) {
        json entries = json::object();
        for (const auto& [command, list] : *table) {
            json array = json::array();
            for (const GrantEntry& entry : list) array.push_back(entry_to_json(entry));
            entries[command] = std::move(array);
        }
        out[key] = std::move(entries);
    }
    return out;
}

}  // namespace quorvane
