/*
 * Turns a JSON access policy definition into tables of grants and refusals keyed by full command
 * name, and decides from them whether a page's call may run. compile_access_policy() reads the
 * permission sets first, then resolves each capability's permission references against them into
 * entries that join an origin with label patterns. The tables can go out as JSON and come back.
 * make_access_policy() must then compile their remote patterns before a call is checked.
 * check_access() and check_access_by_reference() share decide() and differ in how they test a
 * remote pattern. Bad input comes back as the error text of a std::expected.
 */
#include "access_policy.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "text.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

// The error side is a message that names the place in the input. Callers hand it upwards, some of
// them after putting their own place in front of it.
template <typename T>
using Result = std::expected<T, std::string>;

// --- Reading JSON shapes ----------------------------------------------------

// Every key of `object` must be one of `allowed`: a misspelt key is an error,
// never silently ignored.
Result<void> check_keys(const json& object, std::initializer_list<std::string_view> allowed, std::string_view what) {
    // Callers test is_object() first, because for an array items() would hand out the indexes as
    // keys. The check stops at the first unknown key.
    for (const auto& item : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
            return std::unexpected(concat(what, " has unknown key ", in_quotes(item.key())));
        }
    }
    return {};
}

Result<std::string> read_text(const json& value, std::string_view what) {
    // The is_string() test has to come first: get_ref() throws when the value holds another type.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        return std::unexpected(concat(what, " must be a non-empty string"));
    }
    return value.get<std::string>();
}

// An absent key reads as an empty list.
Result<std::vector<std::string>> read_text_list(const json& object, std::string_view key, std::string_view what) {
    std::vector<std::string> out;
    const auto found = object.find(key);
    // An absent key and an empty array give the same result here, so a caller that must tell them
    // apart looks for the key itself, as read_permission_set() does for "default".
    if (found == object.end()) return out;
    const std::string whole = concat(what, " key ", in_quotes(key));
    if (!found->is_array()) return std::unexpected(concat(whole, " must be an array of strings"));
    for (const json& item : *found) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
            return std::unexpected(concat(whole, " must hold only non-empty strings"));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// --- The permission catalogue -----------------------------------------------

struct Permission {
    // The part of a reference after its last ':'. read_permission_set() makes sure it is unique
    // within its set, holds no ':' and is not "default".
    std::string identifier;
    std::vector<std::string> allow;  // command names without prefix
    // Commands this permission refuses. add_capability() files them under refusals, which decide()
    // looks at before the grants.
    std::vector<std::string> deny;
};

// Holds the permissions generated from the commands first, then the listed ones. Once in the
// catalogue a set must stay unchanged while ResolvedPermission pointers into it are in use.
struct PermissionSet {
    std::vector<Permission> permissions;
    // Empty optional when the set has no "default" key, which makes a reference to its default an
    // error. A key with an empty list is valid and expands to no permissions.
    std::optional<std::vector<std::string>> default_set;  // references, see expand_default()
};

using Catalogue = std::map<std::string, PermissionSet>;

// The result points into the set's vector, so it lasts only as long as that vector is left alone.
// At most one permission can match, since duplicates were refused on reading.
const Permission* find_permission(const PermissionSet& set, std::string_view identifier) {
    for (const Permission& permission : set.permissions) {
        if (permission.identifier == identifier) return &permission;
    }
    return nullptr;
}

// Used for permission identifiers, not for the commands themselves: "set_title" gives the
// identifier part "set-title", while the command keeps its underscore.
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
    if (!object.is_object()) return std::unexpected(concat(set_what, ": each permission must be an object"));
    const auto identifier_value = object.find("identifier");
    if (identifier_value == object.end()) {
        return std::unexpected(concat(set_what, ": a permission has no \"identifier\""));
    }
    auto identifier = read_text(*identifier_value, concat(set_what, ": a permission identifier"));
    if (!identifier) return std::unexpected(identifier.error());
    const std::string what = concat(set_what, " permission ", in_quotes(*identifier));
    // Checked after the identifier is read, so that the message can say which permission has the
    // unknown key.
    if (auto keys = check_keys(object, {"identifier", "allow", "deny", "description"}, what); !keys) {
        return std::unexpected(keys.error());
    }
    if (const auto description = object.find("description"); description != object.end()) {
        if (!description->is_string()) return std::unexpected(concat(what, " key \"description\" must be a string"));
    }
    Permission permission{.identifier = *identifier, .allow = {}, .deny = {}};
    // The loop variable is a copy of the pair, but its second half is a pointer, so writing
    // through `list` fills the field of `permission` itself.
    for (auto [key, list] : {std::pair{"allow", &permission.allow}, std::pair{"deny", &permission.deny}}) {
        auto read = read_text_list(object, key, what);
        if (!read) return std::unexpected(read.error());
        // A permission may name only commands of its own set, because add_capability() builds the
        // full command name from the set's name. A command of another set would end up under the
        // wrong name.
        for (const std::string& command : *read) {
            if (!contains(commands, command)) {
                return std::unexpected(concat(what, " names command ", in_quotes(command),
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
    if (!object.is_object()) return std::unexpected(concat(what, " must be an object"));
    if (auto keys = check_keys(object, {"commands", "permissions", "default"}, what); !keys) {
        return std::unexpected(keys.error());
    }
    // Read before "permissions", because the listed permissions are checked against these
    // commands.
    auto commands = read_text_list(object, "commands", what);
    if (!commands) return std::unexpected(commands.error());

    PermissionSet set;
    for (const std::string& command : *commands) {
        // These two characters separate the parts of a full command name. Without the check, an
        // application command written as "plugin:window|close" would share its table key with the
        // command "close" of the set "core:window".
        if (command.find_first_of(":|") != std::string::npos) {
            return std::unexpected(concat(what, " command ", in_quotes(command), " must not hold ':' or '|'"));
        }
        // The command "set_title" yields "allow-set-title", which allows "set_title", and on the
        // next line "deny-set-title", which refuses it.
        set.permissions.push_back({.identifier = "allow-" + hyphenated(command), .allow = {command}, .deny = {}});
        set.permissions.push_back({.identifier = "deny-" + hyphenated(command), .allow = {}, .deny = {command}});
    }
    if (const auto listed = object.find("permissions"); listed != object.end()) {
        if (!listed->is_array()) return std::unexpected(concat(what, " key \"permissions\" must be an array"));
        for (const json& item : *listed) {
            auto permission = read_permission(item, *commands, what);
            if (!permission) return std::unexpected(permission.error());
            set.permissions.push_back(std::move(*permission));
        }
    }
    for (std::size_t i = 0; i < set.permissions.size(); ++i) {
        const std::string& identifier = set.permissions[i].identifier;
        // expand() takes "default" to mean the set's default list, so a permission of that name
        // could not be reached. Nor could one holding ':': "s:a:b" is read as identifier "b" of
        // set "s:a", not as "a:b" of set "s".
        if (identifier == "default" || identifier.find(':') != std::string::npos) {
            return std::unexpected(
                concat(what, " permission identifier ", in_quotes(identifier), " is reserved or holds ':'"));
        }
        // Generated and listed permissions are compared alike. The commands "set_title" and
        // "set-title" in one set clash here, since both generate "allow-set-title", and so does a
        // command listed twice.
        for (std::size_t j = 0; j < i; ++j) {
            if (set.permissions[j].identifier == identifier) {
                return std::unexpected(concat(what, " has permission ", in_quotes(identifier), " twice"));
            }
        }
    }
    // Asks for the key itself, because read_text_list() returns an empty list for a missing one
    // and a set without a default must stay distinct from a set with an empty default.
    if (object.contains("default")) {
        auto default_set = read_text_list(object, "default", what);
        if (!default_set) return std::unexpected(default_set.error());
        set.default_set = std::move(*default_set);
    }
    return set;
}

Result<Catalogue> read_catalogue(const json& object) {
    if (!object.is_object()) return std::unexpected("\"permissionSets\" must be an object of permission sets by name");
    // References inside default lists are not followed here, so a set may refer to another one in
    // any order. They are resolved when a capability reaches them, by which time the catalogue is
    // complete.
    Catalogue catalogue;
    for (const auto& item : object.items()) {
        if (item.key().empty()) return std::unexpected("a permission set has an empty name");
        auto set = read_permission_set(item.key(), item.value());
        if (!set) return std::unexpected(set.error());
        catalogue.emplace(item.key(), std::move(*set));
    }
    return catalogue;
}

// --- Resolving permission references ----------------------------------------

// "set:identifier", split at the last ':' (set names hold colons: "core:window").
// A bare identifier belongs to the application's own set.
struct PermissionRef {
    // A key for the catalogue. Nothing guarantees that such a set exists until expand() has looked
    // it up.
    std::string set;
    std::string identifier;
};

// "core:window:allow-close" gives set "core:window" and identifier "allow-close"; "allow-close"
// alone gives the application's set. A set name by itself does not mean its default: "core:window"
// is read as identifier "window" of set "core", so the default must be written
// "core:window:default".
PermissionRef parse_ref(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return {std::string(app_permission_set), std::string(text)};
    return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// Both pointers lead into the catalogue, which must outlive this value and not change meanwhile.
// The set's name is kept beside the permission because full_command_name() needs it and Permission
// does not hold it.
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
    if (set == catalogue.end()) return std::unexpected(concat("unknown permission set ", in_quotes(ref.set)));

    if (ref.identifier == "default") {
        if (!set->second.default_set) {
            return std::unexpected(concat("permission set ", in_quotes(ref.set), " has no default set"));
        }
        // If the default of "a" holds "b:default" and that of "b" holds "a:default", the list is
        // [a, b] when "a" comes up again, and the expansion ends here. Without this test the
        // recursion would not end.
        if (contains(expanding, ref.set)) {
            return std::unexpected(concat("the default set of ", in_quotes(ref.set), " includes itself"));
        }
        // The list is the path from the outermost set down to this one, not a record of sets
        // already seen. If "a" includes the defaults of "b" and "c", and both include that of "d",
        // then "d" has been popped again when "c" reaches it, so this is no error.
        expanding.push_back(ref.set);
        for (const std::string& member : *set->second.default_set) {
            // A member without a set belongs to the set whose default it is.
            PermissionRef member_ref =
                member.find(':') == std::string::npos ? PermissionRef{ref.set, member} : parse_ref(member);
            auto expanded = expand(catalogue, member_ref, expanding, out);
            if (!expanded) {
                // Each level puts its own set in front, so the message reads from the outermost
                // default set down to the faulty reference. Leaving without pop_back() does no
                // harm, because the callers give up on an error and do not use the list again.
                return std::unexpected(concat("in the default set of ", in_quotes(ref.set), ": ", expanded.error()));
            }
        }
        expanding.pop_back();
        return {};
    }

    const Permission* permission = find_permission(set->second, ref.identifier);
    if (permission == nullptr) {
        return std::unexpected(
            concat("permission set ", in_quotes(ref.set), " has no permission ", in_quotes(ref.identifier)));
    }
    // The address of the map's own key is stored rather than that of ref.set, which belongs to a
    // reference that may be gone once this call returns.
    out.push_back({&set->first, permission});
    return {};
}

// --- Capabilities -----------------------------------------------------------

struct Capability {
    std::string identifier;
    // A LocalOrigin, if there is one, comes first, followed by one RemoteOrigin for each URL with
    // its placeholder already replaced. Not empty once read_capability() has succeeded.
    std::vector<Origin> origins;
    // Patterns for label_matches(), not plain names. Either this list or `webviews` may be empty,
    // but read_capability() refuses a capability where both are.
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    // References as written, such as "core:window:default". add_capability() resolves them;
    // reading a capability does not check that they exist.
    std::vector<std::string> permissions;
};

// The domain is inserted into URL patterns, where characters such as '*', '{' or '/' have a
// meaning of their own, so only letters, digits, '-' and '.' may appear, plus one ':' before a
// port. "example.com:8443" splits into host "example.com" and port "8443"; "example.com:" fails on
// its empty port.
bool is_valid_maker_domain(std::string_view domain) {
    const auto colon = domain.find(':');
    // Without a colon `colon` is npos, and substr(0, npos) is the whole text.
    const std::string_view host = domain.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view port = domain.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
    }
    // These tests refuse empty name parts, as in ".example.com", "example.com." or "a..b", which
    // the character test below would let through.
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

std::string substitute(std::string text, std::string_view placeholder, std::string_view value) {
    // The search goes on behind the inserted value, so a value that itself holds the placeholder
    // is not replaced again and the loop ends.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// {"identifier", "description"?, "local"?, "remote"?: {"urls"}, "windows"?,
//  "webviews"?, "permissions"}.
Result<Capability> read_capability(const json& object, std::string_view maker_domain) {
    if (!object.is_object()) return std::unexpected("each capability must be an object");
    const auto identifier_value = object.find("identifier");
    if (identifier_value == object.end()) return std::unexpected("a capability has no \"identifier\"");
    auto identifier = read_text(*identifier_value, "a capability identifier");
    if (!identifier) return std::unexpected(identifier.error());
    const std::string what = concat("capability ", in_quotes(*identifier));
    if (auto keys = check_keys(
            object, {"identifier", "description", "local", "remote", "windows", "webviews", "permissions"}, what);
        !keys) {
        return std::unexpected(keys.error());
    }
    if (const auto description = object.find("description"); description != object.end()) {
        if (!description->is_string()) return std::unexpected(concat(what, " key \"description\" must be a string"));
    }

    Capability capability{.identifier = *identifier, .origins = {}, .windows = {}, .webviews = {}, .permissions = {}};
    if (const auto local = object.find("local"); local != object.end()) {
        if (!local->is_boolean()) return std::unexpected(concat(what, " key \"local\" must be true or false"));
        // "local": false has the same effect as leaving the key out: no local origin is added.
        if (local->get<bool>()) capability.origins.emplace_back(LocalOrigin{});
    }
    if (const auto remote = object.find("remote"); remote != object.end()) {
        const std::string remote_what = concat(what, " key \"remote\"");
        if (!remote->is_object()) return std::unexpected(concat(remote_what, " must be an object"));
        if (auto keys = check_keys(*remote, {"urls"}, remote_what); !keys) return std::unexpected(keys.error());
        auto urls = read_text_list(*remote, "urls", remote_what);
        if (!urls) return std::unexpected(urls.error());
        for (const std::string& written : *urls) {
            std::string pattern = substitute(written, maker_domain_placeholder, maker_domain);
            // After the substitution a remaining "${" can only start a placeholder that is not
            // known, such as a misspelt one. Left in, it would be handed on as part of the URL
            // pattern. The message quotes the text as written, so it can be found in the
            // definition.
            if (pattern.find("${") != std::string::npos) {
                return std::unexpected(
                    concat(what, " remote URL pattern ", in_quotes(written), " holds an unknown placeholder"));
            }
            // The compiled pattern is dropped: this is only a check, made here so that the error
            // can name the capability. The tables carry patterns as text, and make_access_policy()
            // compiles them again.
            if (auto compiled = compile_origin_pattern(pattern); !compiled) {
                return std::unexpected(concat(what, ": ", compiled.error()));
            }
            capability.origins.emplace_back(RemoteOrigin{std::move(pattern)});
        }
    }
    // add_capability() makes one entry for each origin, so a capability without origins would
    // silently have no effect, neither its grants nor its refusals.
    if (capability.origins.empty()) {
        return std::unexpected(concat(what, " admits no pages: it needs \"local\": true or remote URLs"));
    }

    for (auto [key, list] : {std::pair{"windows", &capability.windows}, std::pair{"webviews", &capability.webviews},
                             std::pair{"permissions", &capability.permissions}}) {
        auto read = read_text_list(object, key, what);
        if (!read) return std::unexpected(read.error());
        *list = std::move(*read);
    }
    // entry_matches() needs a hit in one of the two lists, so entries with both empty could not
    // match a call.
    if (capability.windows.empty() && capability.webviews.empty()) {
        return std::unexpected(concat(what, " names no window or webview labels"));
    }
    if (capability.permissions.empty()) return std::unexpected(concat(what, " names no permissions"));
    return capability;
}

// Adds `entry` unless the command already has an identical one.
void append_entry(EntryTable& table, std::string command, GrantEntry entry) {
    std::vector<GrantEntry>& entries = table[std::move(command)];
    // New entries go to the end, so a command's entries stay in the order in which the
    // capabilities brought them in.
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
}

Result<void> add_capability(const Catalogue& catalogue, const Capability& capability, AccessTables& tables) {
    std::vector<ResolvedPermission> resolved;
    for (const std::string& name : capability.permissions) {
        // Starts afresh for each reference, since it describes the path of one expansion.
        // `resolved`, by contrast, collects the results of them all.
        std::vector<std::string> expanding;
        auto expanded = expand(catalogue, parse_ref(name), expanding, resolved);
        if (!expanded) {
            return std::unexpected(concat("capability ", in_quotes(capability.identifier), " permission ",
                                          in_quotes(name), ": ", expanded.error()));
        }
    }
    // Each command of each permission is combined with each origin. A permission that allows two
    // commands, in a capability with "local": true and two URLs, asks for 2 × 3 = 6 grant entries.
    for (const ResolvedPermission& item : resolved) {
        for (auto [commands, table] : {std::pair{&item.permission->allow, &tables.grants},
                                       std::pair{&item.permission->deny, &tables.refusals}}) {
            for (const std::string& command : *commands) {
                for (const Origin& origin : capability.origins) {
                    // Refusals carry the capability's origins and labels just as grants do. A
                    // denied command is therefore refused for calls that match this capability,
                    // even if another capability grants it, and is unaffected for other calls.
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
    // "urlPattern" is written for remote entries alone, because entry_from_json() refuses a local
    // entry that has one.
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

Result<std::vector<std::string>> read_label_list(const json& object, std::string_view key, std::string_view what) {
    const auto found = object.find(key);
    // Unlike read_text_list(), this insists on the key but accepts empty strings. entry_to_json()
    // writes both label keys, with an empty array where the capability named no labels of that
    // kind.
    if (found == object.end()) return std::unexpected(concat(what, " has no ", in_quotes(key)));
    std::vector<std::string> out;
    if (!found->is_array()) return std::unexpected(concat(what, " key ", in_quotes(key), " must be an array"));
    for (const json& item : *found) {
        if (!item.is_string()) return std::unexpected(concat(what, " key ", in_quotes(key), " must hold strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<GrantEntry> entry_from_json(const json& object, std::string_view what) {
    if (!object.is_object()) return std::unexpected(concat(what, " must be an object"));
    if (auto keys = check_keys(object, {"origin", "urlPattern", "windows", "webviews"}, what); !keys) {
        return std::unexpected(keys.error());
    }
    GrantEntry entry;
    const auto origin = object.find("origin");
    const auto pattern = object.find("urlPattern");
    // The two accepted shapes exclude each other: a local entry with a "urlPattern" is an error,
    // as is a remote one without it. Comparing a JSON value with a string is simply false when the
    // value has another type, so no type test is needed for "origin".
    if (origin != object.end() && *origin == "local" && pattern == object.end()) {
        entry.origin = LocalOrigin{};
    } else if (origin != object.end() && *origin == "remote" && pattern != object.end() && pattern->is_string()) {
        // The pattern is taken as text and not compiled here. One that does not compile is
        // reported by make_access_policy().
        entry.origin = RemoteOrigin{pattern->get<std::string>()};
    } else {
        return std::unexpected(concat(what,
                                      " needs \"origin\": \"local\", or \"origin\": \"remote\" with a "
                                      "\"urlPattern\" string"));
    }
    auto windows = read_label_list(object, "windows", what);
    if (!windows) return std::unexpected(windows.error());
    auto webviews = read_label_list(object, "webviews", what);
    if (!webviews) return std::unexpected(webviews.error());
    entry.windows = std::move(*windows);
    entry.webviews = std::move(*webviews);
    return entry;
}

Result<EntryTable> table_from_json(const json& document, std::string_view key) {
    const auto found = document.find(key);
    if (found == document.end()) return std::unexpected(concat("access tables have no ", in_quotes(key)));
    if (!found->is_object()) {
        return std::unexpected(concat("access tables key ", in_quotes(key), " must be an object of entry lists"));
    }
    EntryTable table;
    for (const auto& item : found->items()) {
        const std::string what = concat(key, " of ", in_quotes(item.key()));
        if (!item.value().is_array()) return std::unexpected(concat(what, " must be an array of entries"));
        // Creates the command's list even when its array is empty. Such a command is treated like
        // one missing from the table, as matching_entries() finds nothing in either case. Entries
        // are added as they stand, without the duplicate test of append_entry().
        std::vector<GrantEntry>& entries = table[item.key()];
        for (const json& entry_json : item.value()) {
            auto entry = entry_from_json(entry_json, concat("an entry of ", what));
            if (!entry) return std::unexpected(entry.error());
            entries.push_back(std::move(*entry));
        }
    }
    return table;
}

// --- Checking ---------------------------------------------------------------

// `remote_accepts(pattern_text)`: whether an entry's remote pattern accepts
// the calling page's address, the one question the two ways of checking
// answer differently.
template <typename RemoteTest>
bool origin_matches(const Origin& origin, const CallSite& call, const RemoteTest& remote_accepts) {
    // Local and remote never mix: a local page matches local entries alone, whatever its address,
    // and a remote page matches only entries whose pattern accepts it. `remote_accepts` is
    // therefore not called for a local page, and check_access() does not judge its address at all.
    if (std::holds_alternative<LocalOrigin>(origin)) return call.local;
    if (call.local) return false;
    return remote_accepts(std::get<RemoteOrigin>(origin).url_pattern);
}

template <typename RemoteTest>
bool entry_matches(const GrantEntry& entry, const CallSite& call, const RemoteTest& remote_accepts) {
    // The origin is required in addition to a label, so a page from elsewhere gains nothing from
    // being shown in a window with the right label.
    if (!origin_matches(entry.origin, call, remote_accepts)) return false;
    const auto matches = [](const std::vector<std::string>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [label](const std::string& pattern) { return label_matches(pattern, label); });
    };
    // One hit in either list is enough, and an empty list has none. An entry with windows ["main"]
    // and no webviews matches a call from webview "help" in window "main" through the second test.
    return matches(entry.webviews, call.webview) || matches(entry.windows, call.window);
}

template <typename RemoteTest>
std::vector<const GrantEntry*> matching_entries(const EntryTable& table, const CallSite& call,
                                                const RemoteTest& remote_accepts) {
    // The pointers lead into the table's own lists and are valid as long as the table is neither
    // changed nor destroyed. `call.command` must be in the form full_command_name() produces,
    // since it is looked up as it is.
    std::vector<const GrantEntry*> out;
    const auto found = table.find(call.command);
    if (found == table.end()) return out;
    for (const GrantEntry& entry : found->second) {
        if (entry_matches(entry, call, remote_accepts)) out.push_back(&entry);
    }
    return out;
}

template <typename RemoteTest>
std::expected<std::vector<const GrantEntry*>, std::string> decide(const AccessPolicy& policy, const CallSite& call,
                                                                  const RemoteTest& remote_accepts) {
    // Refusals come first and a single match ends the decision, so no number of grants can
    // outweigh one. Swapping the two steps would let a granted command through in spite of a
    // denial.
    if (!matching_entries(policy.tables.refusals, call, remote_accepts).empty()) {
        return std::unexpected(not_allowed_by_acl(call.command));
    }
    // All matching grants are returned, not just the first. They point into `policy`, which the
    // caller must keep alive while using them.
    auto granted = matching_entries(policy.tables.grants, call, remote_accepts);
    // Without a matching grant the answer is no, so an unknown command is refused too. The text
    // equals that for an explicit refusal, and the caller cannot tell the two apart.
    if (granted.empty()) return std::unexpected(not_allowed_by_acl(call.command));
    return granted;
}

}  // namespace

// Produces the key under which entries are filed and calls are looked up. Command "close" becomes
// "plugin:window|close" in the set "core:window" and "plugin:store|close" in a set "store", and
// stays "close" in the application's own set.
std::string full_command_name(std::string_view set, std::string_view command) {
    if (set == app_permission_set) return std::string(command);
    constexpr std::string_view core_prefix = "core:";
    const std::string_view service = set.starts_with(core_prefix) ? set.substr(core_prefix.size()) : set;
    return concat("plugin:", service, "|", command);
}

std::expected<AccessTables, std::string> compile_access_policy(const nlohmann::json& definition,
                                                               std::string_view maker_domain) {
    // Comes before any reading because read_capability() inserts the domain into the remote URL
    // patterns.
    if (!is_valid_maker_domain(maker_domain)) {
        return std::unexpected(
            concat("the maker's domain ", in_quotes(maker_domain), " is not a host name with an optional port"));
    }
    if (!definition.is_object()) return std::unexpected("the access policy definition must be a JSON object");
    if (auto keys = check_keys(definition, {"permissionSets", "capabilities"}, "the access policy definition"); !keys) {
        return std::unexpected(keys.error());
    }
    const auto sets = definition.find("permissionSets");
    if (sets == definition.end()) return std::unexpected("the access policy definition has no \"permissionSets\"");
    // The whole catalogue must exist before the first capability is added, since its permissions
    // may come from any set.
    auto catalogue = read_catalogue(*sets);
    if (!catalogue) return std::unexpected(catalogue.error());

    const auto capabilities = definition.find("capabilities");
    // The array must be there but may be empty. The tables are then empty as well, and decide()
    // refuses each call checked against them.
    if (capabilities == definition.end() || !capabilities->is_array()) {
        return std::unexpected("the access policy definition needs \"capabilities\": an array");
    }
    AccessTables tables;
    std::vector<std::string> identifiers;
    for (const json& object : *capabilities) {
        auto capability = read_capability(object, maker_domain);
        if (!capability) return std::unexpected(capability.error());
        // A repeated identifier is refused rather than merged, so the identifier in an error
        // message points to one capability.
        if (contains(identifiers, capability->identifier)) {
            return std::unexpected(concat("capability ", in_quotes(capability->identifier), " is defined twice"));
        }
        identifiers.push_back(capability->identifier);
        if (auto added = add_capability(*catalogue, *capability, tables); !added) {
            return std::unexpected(added.error());
        }
    }
    return tables;
}

nlohmann::json access_tables_to_json(const AccessTables& tables) {
    // Both keys are written even when a table is empty, because table_from_json() treats a missing
    // one as an error.
    json out = json::object();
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

std::expected<AccessTables, std::string> access_tables_from_json(const nlohmann::json& document) {
    if (!document.is_object()) return std::unexpected("access tables must be a JSON object");
    if (auto keys = check_keys(document, {"grants", "refusals"}, "access tables"); !keys) {
        return std::unexpected(keys.error());
    }
    auto grants = table_from_json(document, "grants");
    if (!grants) return std::unexpected(grants.error());
    auto refusals = table_from_json(document, "refusals");
    if (!refusals) return std::unexpected(refusals.error());
    return AccessTables{.grants = std::move(*grants), .refusals = std::move(*refusals)};
}

std::expected<AccessTables, std::string> access_tables_from_text(std::string_view json_text) {
    // The last argument switches exceptions off: a syntax error then gives a discarded value,
    // which the next line turns into an ordinary error.
    const json document = json::parse(json_text.begin(), json_text.end(), nullptr, false);
    if (document.is_discarded()) return std::unexpected("access tables are not valid JSON");
    return access_tables_from_json(document);
}

std::string remote_origin_pattern_text(std::string_view maker_domain) { return concat("https://*.", maker_domain); }

std::expected<urlpattern::Init, std::string> origin_pattern_init(std::string_view pattern_text) {
    auto init = urlpattern::parse_constructor_string(pattern_text);
    if (!init) {
        return std::unexpected(
            concat("remote URL pattern ", in_quotes(pattern_text), " does not parse: ", init.error()));
    }
    // A pattern has to say which scheme it is for; one without it is refused instead of being
    // completed.
    if (!init->protocol) {
        return std::unexpected(concat("remote URL pattern ", in_quotes(pattern_text), " names no scheme"));
    }
    if (init->pathname && (init->pathname->empty() || *init->pathname == "/")) init->pathname = "*";
    if (init->search && init->search->empty()) init->search = "*";
    if (init->hash && init->hash->empty()) init->hash = "*";
    return *init;
}

// The one way from pattern text to compiled pattern, used both to check a definition and to build
// the policy, so that a text accepted in the first step is treated the same in the second.
std::expected<urlpattern::UrlPattern, std::string> compile_origin_pattern(std::string_view pattern_text) {
    auto init = origin_pattern_init(pattern_text);
    if (!init) return std::unexpected(init.error());
    auto compiled = urlpattern::compile(*init, urlpattern::Options{});
    if (!compiled) {
        return std::unexpected(
            concat("remote URL pattern ", in_quotes(pattern_text), " does not compile: ", compiled.error()));
    }
    return std::move(*compiled);
}

std::expected<urlpattern::UrlPattern, std::string> remote_origin_pattern(std::string_view maker_domain) {
    // Checked here as well, since this function can be called without compile_access_policy()
    // having seen the domain.
    if (!is_valid_maker_domain(maker_domain)) {
        return std::unexpected(
            concat("the maker's domain ", in_quotes(maker_domain), " is not a host name with an optional port"));
    }
    return compile_origin_pattern(remote_origin_pattern_text(maker_domain));
}

std::expected<AccessPolicy, std::string> make_access_policy(AccessTables tables) {
    AccessPolicy policy{.tables = std::move(tables), .patterns = {}, .verdicts = nullptr};
    // Refusals are scanned as well as grants. A pattern left out would count as not accepting, and
    // a refusal that rests on it would then fail to apply.
    for (const auto* table : {&policy.tables.grants, &policy.tables.refusals}) {
        for (const auto& [command, entries] : *table) {
            for (const GrantEntry& entry : entries) {
                const auto* remote = std::get_if<RemoteOrigin>(&entry.origin);
                // Patterns are keyed by their text, so one shared by many entries is compiled
                // once.
                if (remote == nullptr || policy.patterns.contains(remote->url_pattern)) continue;
                auto compiled = compile_origin_pattern(remote->url_pattern);
                if (!compiled) return std::unexpected(concat("entry for ", in_quotes(command), ": ", compiled.error()));
                policy.patterns.emplace(remote->url_pattern, std::move(*compiled));
            }
        }
    }
    // A verdict is one bit per pattern in a 64-bit number, hence the limit. With 65 different
    // patterns `verdicts` stays null and check_access() tests each pattern with the library's
    // matcher instead. The memo gets copies of the patterns; the originals stay for
    // check_access_by_reference().
    if (policy.patterns.size() <= OriginVerdicts::max_patterns) {
        policy.verdicts =
            std::make_shared<const OriginVerdicts>(std::vector<std::pair<std::string, urlpattern::UrlPattern>>(
                policy.patterns.begin(), policy.patterns.end()));
    }
    return policy;
}

std::expected<std::vector<const GrantEntry*>, std::string> check_access_by_reference(const AccessPolicy& policy,
                                                                                     const CallSite& call) {
    return decide(policy, call, [&policy, &call](const std::string& pattern_text) {
        const auto pattern = policy.patterns.find(pattern_text);
        if (pattern == policy.patterns.end()) return false;  // not built by make_access_policy: refuse
        // Runs the library's matcher on the address for each remote entry that is asked about,
        // with nothing remembered between entries or calls.
        const auto accepted = pattern->second.test(call.url);
        return accepted.has_value() && *accepted;  // an address too long to match is refused
    });
}

std::expected<std::vector<const GrantEntry*>, std::string> check_access(const AccessPolicy& policy,
                                                                        const CallSite& call) {
    // The answer is the same by either route; without the memo it merely takes more work.
    if (!policy.verdicts) return check_access_by_reference(policy, call);
    // The address is judged once per call, and only when an entry asks.
    std::optional<std::uint64_t> accepting;
    // `accepting` is captured by reference, so the bits found for the first remote entry serve the
    // others too, in the refusals as well as in the grants. It has to be an optional because 0 is
    // a real answer, meaning that no pattern accepts the address.
    return decide(policy, call, [&policy, &call, &accepting](const std::string& pattern_text) {
        const auto index = policy.verdicts->index_of(pattern_text);
        if (!index) return false;  // not built by make_access_policy: refuse
        if (!accepting) accepting = policy.verdicts->accepting(call.url);
        // The shift binds tighter than '&', so this picks bit `index`. With patterns 0 and 2
        // accepting, the number is 5: index 2 gives 5 >> 2 & 1 = 1, index 1 gives 2 & 1 = 0. An
        // index is below 64, which keeps the shift defined.
        return (*accepting >> *index & 1) != 0;
    });
}

bool label_matches(std::string_view pattern, std::string_view label) {
    // Bytewise ('?' is one byte; labels are ASCII). Greedy match that, on a mismatch, lets the most recent '*' take one
    // more character: linear in practice, no recursion.
    std::size_t p = 0;
    std::size_t l = 0;
    // Position of the most recent '*' in the pattern, or npos while none has been met.
    std::size_t star = std::string_view::npos;
    // Where in the label the text taken by that '*' ends at present; a retry moves it on by one.
    std::size_t star_label = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The '*' starts out taking no characters: the pattern moves on and the label stays
            // where it is.
            star = p++;
            star_label = l;
        } else if (star != std::string_view::npos) {
            // Pattern "a*bc", label "abbc": after "a", the '*' takes nothing and the first "b"
            // matches, but then "c" meets the second "b". The pattern goes back to just after the
            // '*' and the label to position 2, so the '*' now holds the first "b", and "bc"
            // matches the rest.
            p = star + 1;
            l = ++star_label;
        } else {
            // A mismatch with no earlier '*' to extend cannot be mended.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The label is used up, so what is left of the pattern must be able to match nothing. "main*"
    // accepts "main" because the trailing '*' was skipped; "main?" does not, as '?' needs a
    // character.
    return p == pattern.size();
}

std::string not_allowed_by_acl(std::string_view command) { return concat("Command ", command, " not allowed by ACL"); }

std::string command_not_found(std::string_view command) { return concat("Command ", command, " not found"); }

std::string plugin_not_found(std::string_view service) { return concat("plugin ", service, " not found"); }

}  // namespace quorvane
