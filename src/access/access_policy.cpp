/*
 * Decides whether a command called from a page may run, using tables of grants and refusals read
 * from JSON. Parsing is strict and stops at the first error; make_access_policy() then compiles
 * each distinct remote URL pattern and, when there are few enough, prepares a faster combined
 * lookup. Both check functions go through decide() and differ just in how they test the page's
 * address. A matching refusal beats any grant, and a call that matches nothing is denied.
 * Successful checks return pointers into the policy's own tables, so the policy must outlive them
 * and stay unchanged meanwhile.
 */
#include "access/access_policy.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "access/json_keys.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

using nlohmann::json;

// Rejects unknown keys but does not look for missing ones; the readers that follow do that. A
// misspelled key thus becomes an error instead of being ignored.
Result<void> check_keys(const json& object, std::initializer_list<std::string_view> allowed, std::string_view what) {
    for (const auto& item : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
            return fail(concat(what, " has unknown key ", in_quotes(item.key())));
        }
    }
    return {};
}

namespace {

// The text is later spliced into a URL pattern, where characters such as '*', '/' and ':' have a
// meaning, so the host is limited to letters, digits, '-' and '.'. For "example.com:8080" the host
// is "example.com" and the port "8080". A second colon lands in the port part and fails the digit
// test.
bool is_valid_maker_domain(std::string_view domain) {
    const auto colon = domain.find(':');
    // Without a colon the position is npos, and substr then yields the whole text as the host.
    const std::string_view host = domain.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view port = domain.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
    }
    // Refuses empty labels at either end or in the middle, such as ".a", "a." and "a..b".
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// --- Tables as JSON ---------------------------------------------------------

Result<std::vector<std::string>> read_label_list(const json& object, std::string_view key, std::string_view what) {
    const auto found = object.find(key);
    if (found == object.end()) return fail(concat(what, " has no ", in_quotes(key)));
    std::vector<std::string> out;
    if (!found->is_array()) return fail(concat(what, " key ", in_quotes(key), " must be an array"));
    for (const json& item : *found) {
        if (!item.is_string()) return fail(concat(what, " key ", in_quotes(key), " must hold strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<GrantEntry> entry_from_json(const json& object, std::string_view what) {
    if (!object.is_object()) return fail(concat(what, " must be an object"));
    if (auto keys = check_keys(object, {"origin", "urlPattern", "windows", "webviews"}, what); !keys) {
        return propagate(keys);
    }
    GrantEntry entry;
    const auto origin = object.find("origin");
    const auto pattern = object.find("urlPattern");
    // A local entry that carries a "urlPattern" is refused rather than having the pattern ignored,
    // since its writer may have meant to limit a remote page.
    if (origin != object.end() && *origin == "local" && pattern == object.end()) {
        entry.origin = LocalOrigin{};
    } else if (origin != object.end() && *origin == "remote" && pattern != object.end() && pattern->is_string()) {
        entry.origin = RemoteOrigin{pattern->get<std::string>()};
    } else {
        return fail(concat(what,
                           " needs \"origin\": \"local\", or \"origin\": \"remote\" with a "
                           "\"urlPattern\" string"));
    }
    auto windows = read_label_list(object, "windows", what);
    if (!windows) return propagate(windows);
    auto webviews = read_label_list(object, "webviews", what);
    if (!webviews) return propagate(webviews);
    entry.windows = std::move(*windows);
    entry.webviews = std::move(*webviews);
    return entry;
}

Result<EntryTable> table_from_json(const json& document, std::string_view key) {
    const auto found = document.find(key);
    if (found == document.end()) return fail(concat("access tables have no ", in_quotes(key)));
    if (!found->is_object()) {
        return fail(concat("access tables key ", in_quotes(key), " must be an object of entry lists"));
    }
    EntryTable table;
    for (const auto& item : found->items()) {
        const std::string what = concat(key, " of ", in_quotes(item.key()));
        if (!item.value().is_array()) return fail(concat(what, " must be an array of entries"));
        // Creates the command's list even when the array is empty. Such a command behaves as if it
        // were absent, because the checks look for matching entries.
        std::vector<GrantEntry>& entries = table[item.key()];
        for (const json& entry_json : item.value()) {
            auto entry = entry_from_json(entry_json, concat("an entry of ", what));
            if (!entry) return propagate(entry);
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
    // Local and remote do not overlap: a local entry fits just local calls, and a local call fails
    // a remote entry without its pattern being tested.
    if (std::holds_alternative<LocalOrigin>(origin)) return call.local;
    if (call.local) return false;
    return remote_accepts(std::get<RemoteOrigin>(origin).url_pattern);
}

template <typename RemoteTest>
bool entry_matches(const GrantEntry& entry, const CallSite& call, const RemoteTest& remote_accepts) {
    if (!origin_matches(entry.origin, call, remote_accepts)) return false;
    const auto matches = [](const std::vector<std::string>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [label](const std::string& pattern) { return label_matches(pattern, label); });
    };
    // One matching label is enough, either the webview's or the window's, so listing a window
    // covers all the webviews inside it.
    return matches(entry.webviews, call.webview) || matches(entry.windows, call.window);
}

template <typename RemoteTest>
std::vector<const GrantEntry*> matching_entries(const EntryTable& table, const CallSite& call,
                                                const RemoteTest& remote_accepts) {
    std::vector<const GrantEntry*> out;
    const auto found = table.find(call.command);
    if (found == table.end()) return out;
    for (const GrantEntry& entry : found->second) {
        // Stores addresses of entries inside the table, which is why the table must not be changed
        // or destroyed while the result is in use.
        if (entry_matches(entry, call, remote_accepts)) out.push_back(&entry);
    }
    return out;
}

template <typename RemoteTest>
Result<std::vector<const GrantEntry*>> decide(const AccessPolicy& policy, const CallSite& call,
                                              const RemoteTest& remote_accepts) {
    // Refusals are examined first, so a single match ends the check whatever the grants say.
    if (!matching_entries(policy.tables.refusals, call, remote_accepts).empty()) {
        return fail(not_allowed_by_acl(call.command));
    }
    auto granted = matching_entries(policy.tables.grants, call, remote_accepts);
    // Uses the same message as a refusal, so the caller cannot tell from the text whether the
    // command was refused or simply never granted.
    if (granted.empty()) return fail(not_allowed_by_acl(call.command));
    return granted;
}

}  // namespace

Result<AccessTables> access_tables_from_json(const nlohmann::json& document) {
    if (!document.is_object()) return fail("access tables must be a JSON object");
    if (auto keys = check_keys(document, {"grants", "refusals"}, "access tables"); !keys) {
        return propagate(keys);
    }
    auto grants = table_from_json(document, "grants");
    if (!grants) return propagate(grants);
    auto refusals = table_from_json(document, "refusals");
    if (!refusals) return propagate(refusals);
    return AccessTables{.grants = std::move(*grants), .refusals = std::move(*refusals)};
}

Result<AccessTables> access_tables_from_text(std::string_view json_text) {
    // The last argument turns exceptions off, so malformed text gives a discarded value, which the
    // next line turns into an ordinary error.
    const json document = json::parse(json_text.begin(), json_text.end(), nullptr, false);
    if (document.is_discarded()) return fail("access tables are not valid JSON");
    return access_tables_from_json(document);
}

std::string remote_origin_pattern_text(std::string_view maker_domain) { return concat("https://*.", maker_domain); }

Result<urlpattern::Init> origin_pattern_init(std::string_view pattern_text) {
    auto init = urlpattern::parse_constructor_string(pattern_text);
    if (!init) {
        return fail(concat("remote URL pattern ", in_quotes(pattern_text), " does not parse: ", init.error()));
    }
    // A scheme is required so that an entry cannot match a host over any protocol by omission.
    if (!init->protocol) {
        return fail(concat("remote URL pattern ", in_quotes(pattern_text), " names no scheme"));
    }
    if (init->pathname && (init->pathname->empty() || *init->pathname == "/")) init->pathname = "*";
    if (init->search && init->search->empty()) init->search = "*";
    if (init->hash && init->hash->empty()) init->hash = "*";
    return *init;
}

Result<urlpattern::UrlPattern> compile_origin_pattern(std::string_view pattern_text) {
    auto init = origin_pattern_init(pattern_text);
    if (!init) return propagate(init);
    auto compiled = urlpattern::compile(*init, urlpattern::Options{});
    if (!compiled) {
        return fail(concat("remote URL pattern ", in_quotes(pattern_text), " does not compile: ", compiled.error()));
    }
    return std::move(*compiled);
}

Result<void> check_maker_domain(std::string_view domain) {
    if (is_valid_maker_domain(domain)) return {};
    return fail(concat("the maker's domain ", in_quotes(domain), " is not a host name with an optional port"));
}

Result<urlpattern::UrlPattern> remote_origin_pattern(std::string_view maker_domain) {
    if (auto domain = check_maker_domain(maker_domain); !domain) return propagate(domain);
    return compile_origin_pattern(remote_origin_pattern_text(maker_domain));
}

// One pattern that fails to compile rejects the whole policy, with the command named in the error.
// Skipping it instead could silently lose a refusal.
Result<AccessPolicy> make_access_policy(AccessTables tables) {
    AccessPolicy policy{.tables = std::move(tables), .patterns = {}, .verdicts = nullptr};
    for (const auto* table : {&policy.tables.grants, &policy.tables.refusals}) {
        for (const auto& [command, entries] : *table) {
            for (const GrantEntry& entry : entries) {
                const auto* remote = std::get_if<RemoteOrigin>(&entry.origin);
                // Patterns are keyed by their text, so entries in either table that repeat one
                // share a single compiled copy.
                if (remote == nullptr || policy.patterns.contains(remote->url_pattern)) continue;
                auto compiled = compile_origin_pattern(remote->url_pattern);
                if (!compiled) return fail(concat("entry for ", in_quotes(command), ": ", compiled.error()));
                policy.patterns.emplace(remote->url_pattern, std::move(*compiled));
            }
        }
    }
    // Each pattern needs its own bit in the 64-bit mask used by check_access(). Above the limit
    // verdicts stays null, and checks fall back to testing patterns one by one.
    if (policy.patterns.size() <= OriginVerdicts::max_patterns) {
        policy.verdicts =
            std::make_shared<const OriginVerdicts>(std::vector<std::pair<std::string, urlpattern::UrlPattern>>(
                policy.patterns.begin(), policy.patterns.end()));
    }
    return policy;
}

// Tests the compiled pattern for each remote entry it reaches, without caching. It serves as the
// fallback for check_access() and works for any number of patterns.
Result<std::vector<const GrantEntry*>> check_access_by_reference(const AccessPolicy& policy, const CallSite& call) {
    return decide(policy, call, [&policy, &call](const std::string& pattern_text) {
        const auto pattern = policy.patterns.find(pattern_text);
        if (pattern == policy.patterns.end()) return false;  // not built by make_access_policy: refuse
        const auto accepted = pattern->second.test(call.url);
        return accepted.has_value() && *accepted;  // an address too long to match is refused
    });
}

Result<std::vector<const GrantEntry*>> check_access(const AccessPolicy& policy, const CallSite& call) {
    if (!policy.verdicts) return check_access_by_reference(policy, call);
    // The address is judged once per call, and only when an entry asks.
    std::optional<std::uint64_t> accepting;
    return decide(policy, call, [&policy, &call, &accepting](const std::string& pattern_text) {
        const auto index = policy.verdicts->index_of(pattern_text);
        if (!index) return false;  // not built by make_access_policy: refuse
        if (!accepting) accepting = policy.verdicts->accepting(call.url);
        // Shifts the pattern's bit down to the lowest place. With a mask of 5 (binary 101), index
        // 2 gives 1 and is accepted, while index 1 gives 2, whose lowest bit is 0, and is refused.
        return (*accepting >> *index & 1) != 0;
    });
}

bool label_matches(std::string_view pattern, std::string_view label) {
    // Bytewise ('?' is one byte; labels are ASCII). Greedy match that, on a mismatch, lets the most recent '*' take one
    // more character: linear in practice, no recursion.
    std::size_t p = 0;
    std::size_t l = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_label = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and where its text begins, starting with an empty run. An earlier
            // star is forgotten, since moving the latest one is enough to find a match.
            star = p++;
            star_label = l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++star_label;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The label is used up, and trailing stars may stand for nothing, so "main*" matches "main".
    // Anything else left in the pattern needs another character, so "main?" does not.
    return p == pattern.size();
}

std::string not_allowed_by_acl(std::string_view command) { return concat("Command ", command, " not allowed by ACL"); }

std::string command_not_found(std::string_view command) { return concat("Command ", command, " not found"); }

std::string plugin_not_found(std::string_view service) { return concat("plugin ", service, " not found"); }

}  // namespace quorvane
