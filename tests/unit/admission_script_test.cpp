// What a page knows at load about its admission: the expression the page
// scripts get for a window is evaluated by a real script engine (Node's URL
// is the URL Standard's, as the webview's is) for every address of a corpus
// and held to check_access: it may say "admitted" only where check_access
// admits, and must for the hosted application's own pages.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access/access_policy.hpp"
#include "access/compiler/access_compiler.hpp"
#include "page/admission_script.hpp"
#include "page/page_bridge.hpp"
#include "shipped_access_policy.hpp"

namespace quorvane {
namespace {

AccessPolicy policy_of(AccessTables tables) {
    auto policy = make_access_policy(std::move(tables));
    EXPECT_TRUE(policy.has_value()) << policy.error();
    return std::move(policy).value_or(AccessPolicy{});
}

AccessPolicy shipped_policy(std::string_view maker_domain) {
    auto tables = compile_access_policy(testing_support::shipped_definition(), maker_domain);
    EXPECT_TRUE(tables.has_value()) << tables.error();
    return policy_of(std::move(tables).value_or(AccessTables{}));
}

// Direct and general patterns, local pages, a refusal, label globs.
AccessPolicy mixed_policy() {
    const auto remote = [](const char* pattern, std::vector<std::string> windows, std::vector<std::string> webviews) {
        return GrantEntry{RemoteOrigin{pattern}, std::move(windows), std::move(webviews)};
    };
    AccessTables tables;
    tables.grants["save_text_file"] = {remote("https://*.quorvane.com", {"main", "report"}, {}),
                                       GrantEntry{LocalOrigin{}, {"report"}, {}}};
    tables.refusals["save_text_file"] = {remote("https://deny.quorvane.com", {"main"}, {})};
    tables.grants["open_text_file"] = {remote("https://{www.}?example.com", {"*"}, {}),
                                       remote("https://*.quorvane.com/app/*", {"ma?n"}, {}),
                                       GrantEntry{LocalOrigin{}, {"main"}, {}}};
    tables.grants["plugin:notification|notify"] = {remote("https://*.quorvane.com:8443", {"main", "report"}, {}),
                                                   remote("https://user:*@*.quorvane.com", {"main"}, {})};
    return policy_of(std::move(tables));
}

std::vector<std::string> address_corpus() {
    const std::vector<std::string> starts = {"https://",      "http://",          "wss://",
                                             "https://user@", "https://user:pw@", "https://user:@"};
    const std::vector<std::string> hosts = {"tessarine.quorvane.com",
                                            "tessarine.quorvane.localhost",
                                            "a.b.quorvane.com",
                                            "quorvane.com",
                                            "quorvane.localhost",
                                            "TESSARINE.QUORVANE.COM",
                                            "evilquorvane.com",
                                            "deny.quorvane.com",
                                            "example.com",
                                            "www.example.com",
                                            "bücher.quorvane.com",
                                            "xn--bcher-kva.quorvane.com",
                                            "tessarine.quorvane.com.",
                                            "elsewhere.localhost"};
    const std::vector<std::string> ports = {"", ":443", ":8443", ":8444", ":80"};
    const std::vector<std::string> rests = {
        "/", "/?mode=app&ch=desktop", "/app/x", "/app", "/dir/ü?q=1#ä", "/#frag", "/?", "/" + std::string(2100, 'a')};
    std::vector<std::string> corpus;
    for (const auto& start : starts)
        for (const auto& host : hosts)
            for (const auto& port : ports)
                for (const auto& rest : rests) corpus.push_back(start + host + port + rest);
    for (const char* local : {"quorvane://localhost/index.html", "quorvane://localhost/", "about:blank",
                              "data:text/html,x", "file:///tmp/x.html"})
        corpus.emplace_back(local);
    return corpus;
}

// Runs every case in Node; answers each expression's value, in order, or
// fails the test.
std::vector<bool> evaluate(const nlohmann::json& cases) {
    const auto folder = std::filesystem::temp_directory_path() / ("admission-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto input = folder / "cases.json";
    const auto runner = folder / "run.js";
    std::ofstream(input) << cases.dump();
    std::ofstream(runner) << R"JS(
const cases = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
const out = cases.map(({ expression, url }) => {
  let location;
  try { location = new URL(url); } catch (e) { return null; }
  return new Function("location", "return " + expression)(location) === true;
});
process.stdout.write(JSON.stringify(out));
)JS";
    const std::string command = std::string(QUORVANE_NODE) + " " + runner.string() + " " + input.string();
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0) << command;
    }
    std::filesystem::remove_all(folder);
    const auto answers = nlohmann::json::parse(output, nullptr, false);
    EXPECT_TRUE(answers.is_array() && answers.size() == cases.size()) << output.substr(0, 500);
    std::vector<bool> values;
    for (const auto& answer : answers) values.push_back(answer.is_boolean() && answer.get<bool>());
    return values;
}

struct Checked {
    std::string policy;
    std::string command;
    std::string label;
    std::string url;
    bool admitted;  // by check_access
};

TEST(AdmissionScript, SaysAdmittedOnlyWhereTheAccessCheckAdmits) {
    if (std::string(QUORVANE_NODE).empty()) GTEST_SKIP() << "no node to run the page's expression";
    const std::vector<std::tuple<std::string, AccessPolicy, std::vector<std::string>>> policies = {
        {"shipped, quorvane.com", shipped_policy("quorvane.com"), {"plugin:notification|is_permission_granted"}},
        {"shipped, quorvane.localhost:8443",
         shipped_policy("quorvane.localhost:8443"),
         {"plugin:notification|is_permission_granted", "plugin:dialog|message"}},
        {"mixed", mixed_policy(), {"save_text_file", "open_text_file", "plugin:notification|notify"}},
    };
    const auto corpus = address_corpus();
    std::vector<Checked> checked;
    nlohmann::json cases = nlohmann::json::array();
    for (const auto& [name, policy, commands] : policies) {
        for (const auto& command : commands) {
            for (const char* label : {"main", "report", "other"}) {
                const std::string expression = admitted_at_load_expression(policy, command, label);
                for (const auto& url : corpus) {
                    const bool admitted =
                        check_access(policy, {command, label, label, url, is_local_address(url)}).has_value();
                    checked.push_back({name, command, label, url, admitted});
                    cases.push_back({{"expression", expression}, {"url", url}});
                }
            }
        }
    }
    const std::vector<bool> known = evaluate(cases);
    ASSERT_EQ(known.size(), checked.size());
    std::size_t known_admitted = 0;
    for (std::size_t i = 0; i < checked.size(); ++i) {
        const Checked& c = checked[i];
        if (known[i]) ++known_admitted;
        EXPECT_FALSE(known[i] && !c.admitted) << "the page would think itself admitted: " << c.policy << ", "
                                              << c.command << ", " << c.label << ", " << c.url;
        // The hosted application's own pages know their notification
        // permission without asking (where a refusal could apply, as for
        // the mixed policy's save_text_file in "main", the page asks).
        const bool hosted_page = c.url.starts_with("https://tessarine.quorvane.") && c.url.size() < 200 &&
                                 c.url.find('@') == std::string::npos && c.url.find("%") == std::string::npos &&
                                 c.url.find("ü") == std::string::npos;
        if (c.admitted && hosted_page && c.command == "plugin:notification|is_permission_granted") {
            EXPECT_TRUE(known[i]) << "admitted, but the page would ask: " << c.policy << ", " << c.command << ", "
                                  << c.label << ", " << c.url;
        }
    }
    EXPECT_GT(known_admitted, 0u);
}

TEST(AdmissionScript, PageScriptsGetTheExpressionForTheirWindow) {
    const AccessPolicy policy = shipped_policy("quorvane.com");
    const std::string script =
        "const a = /*{admits:plugin:notification|is_permission_granted}*/false; "
        "const b = /*{admits:plugin:dialog|message}*/false;";
    const std::string filled = with_admission_known(script, policy, "main");
    EXPECT_EQ(filled.find("/*{admits:"), std::string::npos) << filled;
    EXPECT_NE(filled.find("const a = (location.protocol"), std::string::npos) << filled;
    EXPECT_NE(filled.find("const b = false;"), std::string::npos) << filled;
    // A window the policy names nowhere is never admitted at load.
    const std::string other = with_admission_known(script, policy, "other");
    EXPECT_NE(other.find("const a = (location.protocol === \"quorvane:\" ? false : false)"), std::string::npos)
        << other;
    // A script without a marker is left as it is.
    EXPECT_EQ(with_admission_known("let x = 1; /*{admits:", policy, "main"), "let x = 1; /*{admits:");
}

}  // namespace
}  // namespace quorvane
