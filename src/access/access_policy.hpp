// The access policy: which page-bridge calls the shell admits.
//
// The policy is written down in config/access-policy.json: a catalogue of
// permission sets and the capabilities that name permissions from it. At build
// time compile_access_policy() (access/compiler/) turns the definition into two tables keyed by
// full command name: grants and refusals. The tables are embedded in the
// executable as JSON text; at start-up make_access_policy() compiles their URL
// patterns once, and check_access() then decides every call.
//
// Full command names: the application's own commands by plain name
// ("save_text_file"); a service's commands as "plugin:<service>|<command>"
// ("plugin:notification|notify"). The sets of the shell's own core services
// are called "core:<service>" and their commands "plugin:<service>|...".
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/origin_match.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/urlpattern/urlpattern.hpp"

namespace quorvane {

// Pages served by the shell from its embedded page store.
struct LocalOrigin {
    friend bool operator==(const LocalOrigin&, const LocalOrigin&) = default;
};

// Pages loaded from the network whose current address the URL pattern accepts.
struct RemoteOrigin {
    std::string url_pattern;  // pattern text, e.g. "https://*.quorvane.com"

    friend bool operator==(const RemoteOrigin&, const RemoteOrigin&) = default;
};

using Origin = std::variant<LocalOrigin, RemoteOrigin>;

// One way a command may be reached: from pages of `origin`, in a window whose
// label matches one of `windows` or a webview whose label matches one of
// `webviews`. Label patterns are globs: "*" any run, "?" one character.
struct GrantEntry {
    Origin origin;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;

    friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

// Entries by full command name.
using EntryTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

// A matching refusal wins over any grant.
struct AccessTables {
    EntryTable grants;
    EntryTable refusals;

    friend bool operator==(const AccessTables&, const AccessTables&) = default;
};

// --- The compiled tables -----------------------------------------------------

// The tables as embedded in the executable, read back. Reading accepts exactly
// what access_tables_to_json() writes (unknown keys and wrong types are
// errors).
Result<AccessTables> access_tables_from_json(const nlohmann::json& document);
Result<AccessTables> access_tables_from_text(std::string_view json_text);

// --- Origin patterns --------------------------------------------------------

// Fails unless `domain` is a host name with an optional port ("host[:port]").
Result<void> check_maker_domain(std::string_view domain);

// "https://*." + maker_domain: the maker's https sites on any subdomain.
std::string remote_origin_pattern_text(std::string_view maker_domain);

// A URL pattern string split into components by the URL Pattern Standard's
// rules, then freed where a bare origin leaves the rest unsaid: a pathname that
// is empty or "/" and an empty search or hash become "*". The pattern must name
// a scheme.
Result<urlpattern::Init> origin_pattern_init(std::string_view pattern_text);

// origin_pattern_init() compiled.
Result<urlpattern::UrlPattern> compile_origin_pattern(std::string_view pattern_text);

// The compiled pattern for the maker's domain (host[:port]): scheme https, a
// host of at least one more label before the domain, the domain's port (or the
// default one), any path, query and fragment.
Result<urlpattern::UrlPattern> remote_origin_pattern(std::string_view maker_domain);

// --- Run time ---------------------------------------------------------------

// The tables with every remote pattern compiled, ready to check calls. Built
// once at start-up; immutable after that apart from the remembered verdicts,
// which guard themselves, so any thread may check with it.
struct AccessPolicy {
    AccessTables tables;
    std::map<std::string, urlpattern::UrlPattern, std::less<>> patterns;  // by pattern text
    // The same patterns, matched directly where they are simple, with the
    // verdicts for the latest addresses remembered (see origin_match.hpp).
    // Shared by copies; absent, calls are checked the reference way.
    std::shared_ptr<const OriginVerdicts> verdicts;
};

Result<AccessPolicy> make_access_policy(AccessTables tables);

// One call from a page. The texts are the caller's; they must outlive the
// check.
struct CallSite {
    std::string_view command;  // full command name
    std::string_view window;   // window label
    std::string_view webview;  // webview label
    std::string_view url;      // the page's current address
    bool local = false;        // served by the shell from its embedded page store
};

// Admits the call with the grant entries that match it (never empty), or
// refuses it with the text the page receives: not_allowed_by_acl(command).
Result<std::vector<const GrantEntry*>> check_access(const AccessPolicy& policy, const CallSite& call);

// The same decision with every remote pattern matched by the URL pattern
// library's general matcher on every call: the reference that check_access()
// is held to.
Result<std::vector<const GrantEntry*>> check_access_by_reference(const AccessPolicy& policy, const CallSite& call);

// Whether `label` matches the glob `pattern` ("*" any run, "?" one character).
bool label_matches(std::string_view pattern, std::string_view label);

// --- Texts the page receives ------------------------------------------------

std::string not_allowed_by_acl(std::string_view command);  // "Command X not allowed by ACL"
std::string command_not_found(std::string_view command);   // "Command X not found"
std::string plugin_not_found(std::string_view service);    // "plugin X not found"

}  // namespace quorvane
