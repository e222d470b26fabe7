// The access policy: the shipped definition, its compiled tables, and the
// run-time decision on page-bridge calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "access/access_policy.hpp"
#include "access/compiler/access_compiler.hpp"
#include "quorvane/text/concat.hpp"
#include "shipped_access_policy.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

using testing_support::shipped_definition;

AccessTables compiled(const json& definition, std::string_view maker_domain) {
    auto tables = compile_access_policy(definition, maker_domain);
    EXPECT_TRUE(tables.has_value()) << tables.error();
    return tables.value_or(AccessTables{});
}

AccessPolicy policy_of(AccessTables tables) {
    auto policy = make_access_policy(std::move(tables));
    EXPECT_TRUE(policy.has_value()) << policy.error();
    return std::move(policy).value_or(AccessPolicy{});
}

AccessPolicy shipped_policy(std::string_view maker_domain) {
    return policy_of(compiled(shipped_definition(), maker_domain));
}

const std::vector<std::string> shipped_commands = {
    "open_report_window",
    "open_text_file",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:webview|print",
    "plugin:window|close",
    "plugin:window|set_title",
    "save_text_file",
};

std::vector<std::string> keys_of(const EntryTable& table) {
    std::vector<std::string> keys;
    for (const auto& [command, entries] : table) keys.push_back(command);
    return keys;
}

// A small definition the error and refusal cases patch.
json small_definition() {
    return R"({
      "permissionSets": {
        "__app-acl__": {"commands": ["save_text_file"]},
        "notes": {
          "commands": ["read", "write"],
          "permissions": [{"identifier": "allow-all", "allow": ["read", "write"]}],
          "default": ["allow-read"]
        },
        "core": {"default": ["core:window:default"]},
        "core:window": {"commands": ["close", "title"], "default": ["allow-title"]}
      },
      "capabilities": [{
        "identifier": "test",
        "remote": {"urls": ["https://*.${makerDomain}"]},
        "windows": ["main"],
        "webviews": ["main"],
        "permissions": ["allow-save-text-file", "notes:default", "core:default"]
      }]
    })"_json;
}

// --- The shipped definition -------------------------------------------------

TEST(AccessPolicyDefinition, ShippedPolicyGrantsExactlyTheTwentyTwoCommandsToMakerSites) {
    for (const auto& [domain, pattern] : {std::pair{"quorvane.com", "https://*.quorvane.com"},
                                          std::pair{"quorvane.localhost:8443", "https://*.quorvane.localhost:8443"}}) {
        SCOPED_TRACE(domain);
        const AccessTables tables = compiled(shipped_definition(), domain);
        EXPECT_EQ(keys_of(tables.grants), shipped_commands);
        const GrantEntry expected{RemoteOrigin{pattern}, {"main", "report"}, {"main", "report"}};
        for (const auto& [command, entries] : tables.grants) {
            EXPECT_EQ(entries, std::vector<GrantEntry>{expected}) << command;
        }
        EXPECT_TRUE(tables.refusals.empty());
    }
}

TEST(AccessPolicyDefinition, ShippedCatalogueExpandsDefaultSets) {
    json definition = shipped_definition();
    definition["capabilities"][0]["permissions"] = {"core:default", "dialog:allow-ask", "dialog:deny-confirm"};
    const AccessTables tables = compiled(definition, "quorvane.com");

    // core:default is the nine core default sets: 8+4+5+22+8+1+12+4+28 allows.
    std::size_t core_grants = 0;
    for (const auto& [command, entries] : tables.grants) core_grants += command.starts_with("plugin:dialog|") ? 0 : 1;
    EXPECT_EQ(core_grants, 92u);
    for (const char* command :
         {"plugin:window|internal_toggle_maximize", "plugin:window|title", "plugin:webview|internal_toggle_devtools",
          "plugin:resources|close", "plugin:event|emit_to", "plugin:app|version"}) {
        EXPECT_TRUE(tables.grants.contains(command)) << command;
    }
    for (const char* command : {"plugin:window|close", "plugin:webview|print", "plugin:app|app_hide"}) {
        EXPECT_FALSE(tables.grants.contains(command)) << command;
    }
    // Dialog's ask and confirm permissions stand for its message command.
    EXPECT_TRUE(tables.grants.contains("plugin:dialog|message"));
    EXPECT_EQ(keys_of(tables.refusals), std::vector<std::string>{"plugin:dialog|message"});
}

TEST(AccessPolicyDefinition, FullCommandNames) {
    EXPECT_EQ(full_command_name("__app-acl__", "save_text_file"), "save_text_file");
    EXPECT_EQ(full_command_name("core:window", "close"), "plugin:window|close");
    EXPECT_EQ(full_command_name("notification", "notify"), "plugin:notification|notify");
}

TEST(AccessPolicyDefinition, BadDefinitionsAreRefusedWithTheirCause) {
    struct Case {
        const char* pointer;  // where to patch small_definition(); "" patches the whole document
        const char* value;    // JSON text to put there; nullptr removes the key
        const char* error;    // expected within the error text
    };
    const Case cases[] = {
        {"/capabilities/0/permissions/0", R"("nosuch:allow-x")", "unknown permission set \"nosuch\""},
        {"/capabilities/0/permissions/0", R"("core:window:allow-fly")",
         "permission set \"core:window\" has no permission \"allow-fly\""},
        {"/capabilities/0/permissions/0", R"("allow-fly")", "permission set \"__app-acl__\" has no permission"},
        {"/capabilities/0/permissions/0", R"("__app-acl__:default")", "\"__app-acl__\" has no default set"},
        {"/permissionSets/notes/default/0", R"("allow-erase")", "in the default set of \"notes\""},
        {"/permissionSets/notes/default/0", R"("notes:default")", "the default set of \"notes\" includes itself"},
        {"/capabilities/0/remote/urls/0", R"("https://(a.${makerDomain}")", "does not compile"},
        {"/capabilities/0/remote/urls/0", R"("https://*.example.com:99999")", "does not compile"},
        {"/capabilities/0/remote/urls/0", R"("*.${makerDomain}")", "names no scheme"},
        {"/capabilities/0/remote/urls/0", R"("https://*.${appHost}")", "unknown placeholder"},
        {"", "[]", "must be a JSON object"},
        {"/permissionSets", nullptr, "has no \"permissionSets\""},
        {"/permissionSets", "[]", "\"permissionSets\" must be an object"},
        {"/capabilities", "{}", "needs \"capabilities\": an array"},
        {"/extra", "1", "unknown key \"extra\""},
        {"/permissionSets/notes/commands", R"("read")", "\"notes\" key \"commands\" must be an array"},
        {"/permissionSets/notes/commands/0", "7", "must hold only non-empty strings"},
        {"/permissionSets/notes/permissions/0", R"("allow-all")", "each permission must be an object"},
        {"/permissionSets/notes/permissions/0/identifier", R"("allow-read")", "has permission \"allow-read\" twice"},
        {"/permissionSets/notes/permissions/0/allow/0", R"("erase")", "names command \"erase\""},
        {"/permissionSets/notes/permissions/0/scope", "{}", "permission \"allow-all\" has unknown key \"scope\""},
        {"/capabilities/0/permission", "[]", "capability \"test\" has unknown key \"permission\""},
        {"/capabilities/0/identifier", nullptr, "a capability has no \"identifier\""},
        {"/capabilities/0/local", R"("no")", "\"local\" must be true or false"},
        {"/capabilities/0/remote", nullptr, "admits no pages"},
        {"/capabilities/0/windows/0", "1", "key \"windows\" must hold only non-empty strings"},
        {"/capabilities/0/permissions", "[]", "names no permissions"},
        {"/capabilities/-", R"({"identifier": "test", "local": true, "windows": ["a"], "permissions": ["x"]})",
         "capability \"test\" is defined twice"},
    };
    for (const Case& c : cases) {
        json definition = small_definition();
        json::json_pointer pointer(c.pointer);
        if (c.value == nullptr) {
            definition[pointer.parent_pointer()].erase(pointer.back());
        } else {
            definition[pointer] = json::parse(c.value);
        }
        const auto tables = compile_access_policy(definition, "quorvane.com");
        ASSERT_FALSE(tables.has_value()) << c.pointer << " = " << (c.value ? c.value : "(removed)");
        EXPECT_NE(tables.error().find(c.error), std::string::npos)
            << c.pointer << ": got \"" << tables.error() << "\", want \"" << c.error << "\"";
    }

    for (const char* domain :
         {"", "quorvane.com/x", "*.quorvane.com", "a..b", "quorvane.com:", "quorvane.com:https", "user@quorvane.com"}) {
        const auto tables = compile_access_policy(small_definition(), domain);
        ASSERT_FALSE(tables.has_value()) << domain;
        EXPECT_NE(tables.error().find("is not a host name"), std::string::npos) << tables.error();
    }
}

TEST(AccessPolicyDefinition, SmallDefinitionCompilesDefaultsAcrossSetsOncePerEntry) {
    json definition = small_definition();
    definition["capabilities"][0]["permissions"].push_back("notes:allow-read");  // also in notes:default
    definition["capabilities"][0]["local"] = true;
    const AccessTables tables = compiled(definition, "quorvane.com");
    EXPECT_EQ(keys_of(tables.grants),
              (std::vector<std::string>{"plugin:notes|read", "plugin:window|title", "save_text_file"}));
    // One local and one remote entry each, however often a permission is reached.
    for (const auto& [command, entries] : tables.grants) {
        EXPECT_EQ(entries, (std::vector<GrantEntry>{{LocalOrigin{}, {"main"}, {"main"}},
                                                    {RemoteOrigin{"https://*.quorvane.com"}, {"main"}, {"main"}}}))
            << command;
    }
}

TEST(AccessPolicyDefinition, OriginPatternsLeaveABarePathQueryAndFragmentFree) {
    const auto init = origin_pattern_init(remote_origin_pattern_text("quorvane.com"));
    ASSERT_TRUE(init.has_value()) << init.error();
    EXPECT_EQ(init->protocol, "https");
    EXPECT_EQ(init->hostname, "*.quorvane.com");
    EXPECT_EQ(init->port, "");

    const std::tuple<const char*, const char*, bool> cases[] = {
        {"https://*.quorvane.com/", "https://a.quorvane.com/deep/path?q=1#f", true},
        {"https://*.quorvane.com/?#", "https://a.quorvane.com/deep/path?q=1#f", true},
        {"https://*.quorvane.com/app/*", "https://a.quorvane.com/app/x", true},
        {"https://*.quorvane.com/app/*", "https://a.quorvane.com/other", false},  // a real path stays
        {"https://*.quorvane.com:8443/", "https://a.quorvane.com:8443/x", true},
        {"https://*.quorvane.com:8443/", "https://a.quorvane.com/x", false},
    };
    for (const auto& [pattern, url, expected] : cases) {
        const auto compiled_pattern = compile_origin_pattern(pattern);
        ASSERT_TRUE(compiled_pattern.has_value()) << pattern << ": " << compiled_pattern.error();
        EXPECT_EQ(compiled_pattern->test(url).value_or(!expected), expected) << pattern << " vs " << url;
    }

    const auto maker = remote_origin_pattern("quorvane.localhost:8443");
    ASSERT_TRUE(maker.has_value()) << maker.error();
    EXPECT_EQ(maker->port(), "8443");
    EXPECT_FALSE(remote_origin_pattern("quorvane.com/x").has_value());
}

// --- Tables as embedded JSON ------------------------------------------------

TEST(AccessTablesJson, RoundTripIsExact) {
    AccessTables mixed;
    mixed.grants["a"] = {GrantEntry{LocalOrigin{}, {"main"}, {}},
                         GrantEntry{RemoteOrigin{"https://*.quorvane.com"}, {"report-*", "?x"}, {"main"}}};
    mixed.grants["plugin:x|y"] = {};
    mixed.refusals["plugin:window|close"] = {GrantEntry{RemoteOrigin{"https://*.q.localhost:8443"}, {}, {"*"}}};

    for (const AccessTables& tables : {compiled(shipped_definition(), "quorvane.com"), mixed, AccessTables{}}) {
        const json written = access_tables_to_json(tables);
        const auto read = access_tables_from_json(written);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, tables);
        const auto from_text = access_tables_from_text(written.dump());
        ASSERT_TRUE(from_text.has_value()) << from_text.error();
        EXPECT_EQ(*from_text, tables);
    }
}

TEST(AccessTablesJson, MalformedTablesAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"grants": {}})", "have no \"refusals\""},
        {R"({"grants": {}, "refusals": {}, "more": 1})", "unknown key \"more\""},
        {R"({"grants": [], "refusals": {}})", "must be an object of entry lists"},
        {R"({"grants": {"a": {}}, "refusals": {}})", "grants of \"a\" must be an array"},
        {R"({"grants": {"a": [{"origin": "remote", "windows": [], "webviews": []}]}, "refusals": {}})",
         "\"urlPattern\" string"},
        {R"({"grants": {"a": [{"origin": "elsewhere", "windows": [], "webviews": []}]}, "refusals": {}})",
         "needs \"origin\""},
        {R"({"grants": {}, "refusals": {"a": [{"origin": "local", "webviews": []}]}})", "has no \"windows\""},
        {R"({"grants": {"a": [{"origin": "local", "windows": [1], "webviews": []}]}, "refusals": {}})",
         "must hold strings"},
    };
    for (const auto& [text, error] : cases) {
        const auto tables = access_tables_from_text(text);
        ASSERT_FALSE(tables.has_value()) << text;
        EXPECT_NE(tables.error().find(error), std::string::npos) << text << ": " << tables.error();
    }

    AccessTables bad_pattern;
    bad_pattern.grants["a"] = {GrantEntry{RemoteOrigin{"https://(x"}, {"main"}, {}}};
    const auto policy = make_access_policy(bad_pattern);
    ASSERT_FALSE(policy.has_value());
    EXPECT_NE(policy.error().find("entry for \"a\""), std::string::npos) << policy.error();
}

// --- Checking calls ---------------------------------------------------------

struct Call {
    const char* url;
    const char* window;
    const char* webview;
    bool local;
    bool admitted;
};

void expect_calls(const AccessPolicy& policy, std::string_view command, std::initializer_list<Call> calls) {
    for (const Call& call : calls) {
        const auto checked =
            check_access(policy, CallSite{std::string(command), call.window, call.webview, call.url, call.local});
        EXPECT_EQ(checked.has_value(), call.admitted) << command << " from " << call.url << " window=" << call.window
                                                      << " webview=" << call.webview << (call.local ? " (local)" : "");
        if (checked) {
            EXPECT_FALSE(checked->empty());
        } else {
            EXPECT_EQ(checked.error(), not_allowed_by_acl(command));
        }
    }
}

TEST(AccessCheck, ShippedPolicyAdmitsOnlyMakerSubdomainsInMainAndReport) {
    const AccessPolicy policy = shipped_policy("quorvane.com");
    for (const std::string& command : shipped_commands) {
        SCOPED_TRACE(command);
        expect_calls(policy, command,
                     {
                         // Any subdomain at any depth, any path, query and fragment.
                         {"https://tessarine.quorvane.com/?mode=app&ch=desktop", "main", "main", false, true},
                         {"https://tessarine.quorvane.com", "main", "main", false, true},
                         {"https://a.b.c.quorvane.com/deep/path?x=1#part", "report", "report", false, true},
                         {"https://tessarine.quorvane.com/#only-a-fragment", "report", "report", false, true},
                         {"https://TESSARINE.Quorvane.COM/", "main", "main", false, true},
                         {"https://tessarine.quorvane.com:443/", "main", "main", false, true},
                         // One matching label is enough.
                         {"https://tessarine.quorvane.com/", "main", "other", false, true},
                         {"https://tessarine.quorvane.com/", "other", "report", false, true},
                         // Other origins.
                         {"https://quorvane.com/", "main", "main", false, false},
                         {"http://tessarine.quorvane.com/", "main", "main", false, false},
                         {"wss://tessarine.quorvane.com/", "main", "main", false, false},
                         {"https://example.com/", "main", "main", false, false},
                         {"https://tessarine.quorvane.com.evil.com/", "main", "main", false, false},
                         {"https://quorvane.com.evil.com/", "main", "main", false, false},
                         {"https://evilquorvane.com/", "main", "main", false, false},
                         {"https://tessarine.quorvane.co/", "main", "main", false, false},
                         {"https://tessarine.quorvane.com@evil.com/", "main", "main", false, false},
                         {"https://tessarine.quorvane.com:secret@evil.com/", "main", "main", false, false},
                         {"https://evil.com\\@tessarine.quorvane.com/", "main", "main", false, false},
                         {"https://tessarine.quorvane.com:8443/", "main", "main", false, false},
                         {"about:blank", "main", "main", false, false},
                         {"not a url", "main", "main", false, false},
                         {"", "main", "main", false, false},
                         // Other labels, even on the maker's site.
                         {"https://tessarine.quorvane.com/", "settings", "settings", false, false},
                         {"https://tessarine.quorvane.com/", "Main", "MAIN", false, false},
                         {"https://tessarine.quorvane.com/", "main-2", "", false, false},
                         // Local pages are not admitted, whatever their address claims.
                         {"quorvane://localhost/index.html", "main", "main", true, false},
                         {"https://tessarine.quorvane.com/", "main", "main", true, false},
                     });
    }
}

TEST(AccessCheck, PortOfTheMakersDomainMustMatch) {
    const AccessPolicy policy = shipped_policy("quorvane.localhost:8443");
    expect_calls(policy, "plugin:notification|notify",
                 {
                     {"https://tessarine.quorvane.localhost:8443/?mode=app", "main", "main", false, true},
                     {"https://a.b.quorvane.localhost:8443", "report", "report", false, true},
                     {"https://tessarine.quorvane.localhost/", "main", "main", false, false},
                     {"https://tessarine.quorvane.localhost:443/", "main", "main", false, false},
                     {"https://tessarine.quorvane.localhost:8444/", "main", "main", false, false},
                     {"https://quorvane.localhost:8443/", "main", "main", false, false},
                     {"http://tessarine.quorvane.localhost:8443/", "main", "main", false, false},
                 });
}

TEST(AccessCheck, UngrantedCommandsAreNotAllowedByAcl) {
    const AccessPolicy policy = shipped_policy("quorvane.com");
    for (const char* command :
         {"plugin:updater|check", "plugin:dialog|open", "plugin:dialog|message", "plugin:event|listen",
          "plugin:window|set_size", "plugin:webview|create_webview", "Save_Text_File", "SAVE_TEXT_FILE",
          "plugin:notification|Notify", "plugin:Notification|notify", "save_text_file ", "plugin:core:window|close",
          "window|close", "delete_everything", ""}) {
        const auto checked = check_access(policy, {command, "main", "main", "https://tessarine.quorvane.com/", false});
        ASSERT_FALSE(checked.has_value()) << command;
        EXPECT_EQ(checked.error(), concat("Command ", command, " not allowed by ACL"));
    }
}

TEST(AccessCheck, RefusalWinsOverGrantWhereItMatches) {
    json definition = small_definition();
    // Everywhere in main or settings notes may be written, but a deny for the
    // settings window only takes that back there.
    definition["capabilities"] = R"([
      {"identifier": "notes", "local": true, "windows": ["main", "settings"], "webviews": [],
       "permissions": ["notes:allow-all"]},
      {"identifier": "no-writing-in-settings", "local": true, "windows": ["settings"],
       "permissions": ["notes:deny-write"]}
    ])"_json;
    const AccessTables tables = compiled(definition, "quorvane.com");
    EXPECT_EQ(keys_of(tables.refusals), std::vector<std::string>{"plugin:notes|write"});
    const AccessPolicy policy = policy_of(tables);
    expect_calls(policy, "plugin:notes|write",
                 {
                     {"quorvane://localhost/", "main", "main", true, true},
                     {"quorvane://localhost/", "settings", "settings", true, false},
                     {"quorvane://localhost/", "settings", "main", true, false},
                 });
    expect_calls(policy, "plugin:notes|read", {{"quorvane://localhost/", "settings", "settings", true, true}});
}

TEST(AccessCheck, AdmittedCallsReturnTheEntriesThatMatch) {
    AccessTables tables;
    const GrantEntry local{LocalOrigin{}, {"report-*"}, {}};
    const GrantEntry remote{RemoteOrigin{"https://*.quorvane.com"}, {}, {"?ain", "report-*"}};
    tables.grants["cmd"] = {local, remote};
    const AccessPolicy policy = policy_of(tables);

    const auto from_local = check_access(policy, {"cmd", "report-7", "x", "quorvane://localhost/", true});
    ASSERT_TRUE(from_local.has_value()) << from_local.error();
    ASSERT_EQ(from_local->size(), 1u);
    EXPECT_EQ(*from_local->front(), local);

    const auto from_remote = check_access(policy, {"cmd", "x", "main", "https://a.quorvane.com/", false});
    ASSERT_TRUE(from_remote.has_value()) << from_remote.error();
    ASSERT_EQ(from_remote->size(), 1u);
    EXPECT_EQ(*from_remote->front(), remote);

    expect_calls(policy, "cmd",
                 {
                     {"quorvane://localhost/", "report-", "x", true, true},
                     {"quorvane://localhost/", "reports", "x", true, false},
                     {"https://a.quorvane.com/", "report-1", "x", false, false},  // the glob on the local entry only
                     {"https://a.quorvane.com/", "x", "gain", false, true},
                     {"https://a.quorvane.com/", "x", "again", false, false},
                 });
}

TEST(AccessCheck, LabelGlobs) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"report-*", "report-1", true},
        {"report-*", "report", false},
        {"*-report", "x-report", true},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"a*b*c", "abcbc", true},
        {"**", "x", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& [pattern, label, expected] : cases) {
        EXPECT_EQ(label_matches(pattern, label), expected) << pattern << " vs " << label;
    }
}

TEST(AccessCheck, ErrorTexts) {
    EXPECT_EQ(not_allowed_by_acl("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(command_not_found("save_text_file"), "Command save_text_file not found");
    EXPECT_EQ(plugin_not_found("updater"), "plugin updater not found");
}

}  // namespace
}  // namespace quorvane
