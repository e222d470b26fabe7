// The quick access decision against the reference one: over a generated
// corpus of addresses, window labels and command names, check_access() must
// answer exactly what check_access_by_reference() answers, on first sight of
// an address and when its verdict is remembered, from one thread or several.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "access/access_policy.hpp"
#include "access/compiler/access_compiler.hpp"
#include "access/origin_match.hpp"
#include "shipped_access_policy.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

TEST(DirectComponent, SimplePatternTextsOnly) {
    using Kind = DirectComponent::Kind;
    struct Case {
        const char* text;
        std::optional<DirectComponent> expected;
    };
    const Case cases[] = {
        {"*", DirectComponent{Kind::Anything, "", ""}},
        {"https", DirectComponent{Kind::Exact, "https", ""}},
        {"", DirectComponent{Kind::Exact, "", ""}},
        {"*.quorvane.com", DirectComponent{Kind::Around, "", ".quorvane.com"}},
        {"/app/*", DirectComponent{Kind::Around, "/app/", ""}},
        {"/a*.html", DirectComponent{Kind::Around, "/a", ".html"}},
        {"a\\*b", DirectComponent{Kind::Exact, "a*b", ""}},
        {"\\(x\\)\\:\\\\*", DirectComponent{Kind::Around, "(x):\\", ""}},
        {"\\", std::nullopt},
        {":name", std::nullopt},
        {"*?", std::nullopt},
        {"*+", std::nullopt},
        {"**", std::nullopt},
        {"a*b*c", std::nullopt},
        {"(.*)", std::nullopt},
        {"{www.}?example.com", std::nullopt},
        {"/:id(\\d+)", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto got = direct_component(text);
        ASSERT_EQ(got.has_value(), expected.has_value()) << text;
        if (!got) continue;
        EXPECT_EQ(got->kind, expected->kind) << text;
        EXPECT_EQ(got->before, expected->before) << text;
        EXPECT_EQ(got->after, expected->after) << text;
    }
}

using testing_support::shipped_definition;

AccessPolicy policy_of(AccessTables tables) {
    auto policy = make_access_policy(std::move(tables));
    EXPECT_TRUE(policy.has_value()) << policy.error();
    EXPECT_TRUE(policy && policy->verdicts) << "no quick decision was built";
    return std::move(policy).value_or(AccessPolicy{});
}

AccessPolicy shipped_policy(std::string_view maker_domain) {
    auto tables = compile_access_policy(shipped_definition(), maker_domain);
    EXPECT_TRUE(tables.has_value()) << tables.error();
    return policy_of(std::move(tables).value_or(AccessTables{}));
}

// Patterns the direct comparison takes, and patterns it leaves to the
// library; local entries, refusals and glob labels beside them.
AccessPolicy mixed_policy() {
    AccessTables tables;
    const auto remote = [](const char* pattern, std::vector<std::string> windows, std::vector<std::string> webviews) {
        return GrantEntry{RemoteOrigin{pattern}, std::move(windows), std::move(webviews)};
    };
    tables.grants["save_text_file"] = {remote("https://*.quorvane.com", {"main", "report"}, {"main", "report"}),
                                       remote("https://:sub.example.com/app/*", {"ma*n"}, {}),
                                       GrantEntry{LocalOrigin{}, {"report-*"}, {"?ain"}}};
    tables.grants["open_text_file"] = {
        remote("https://{www.}?example.com", {"*"}, {}), remote("https://*.quorvane.com/app/*", {"main"}, {}),
        remote("https://*.quorvane.com/ab*ba", {"main"}, {}), remote("http://localhost:*", {"main"}, {})};
    tables.grants["plugin:window|close"] = {remote("*://*.quorvane.com/path*end", {"main"}, {}),
                                            remote("https://a.quorvane.com/*.html", {"report"}, {"report"}),
                                            remote("ws://x(\\d+).com", {"main"}, {})};
    tables.grants["plugin:notification|notify"] = {remote("https://*.quorvane.com:8443", {"main", "report"}, {}),
                                                   remote("https://user:*@*.quorvane.com", {"main"}, {})};
    tables.refusals["save_text_file"] = {remote("https://deny.quorvane.com", {"main"}, {})};
    tables.refusals["plugin:window|close"] = {GrantEntry{LocalOrigin{}, {"report-9"}, {}}};
    return policy_of(std::move(tables));
}

// A corpus of page addresses: schemes, look-alike hosts, ports, user
// information, international and percent-encoded hosts, paths, queries and
// fragments, local pages, and text that is no address at all.
std::vector<std::string> address_corpus(std::size_t count) {
    const std::vector<std::string> schemes = {
        "https://",    "http://",  "HTTPS://", "wss://",  "ws://",      "ftp://",    "file://",
        "quorvane://", "x-app://", "https:",   "https:/", "https:\\\\", " https://", "\thttps://"};
    const std::vector<std::string> users = {
        "", "user@", "user:pass@", ":@", "a%40b@", "tessarine.quorvane.com@", "evil.com\\@", "user:secret@"};
    const std::vector<std::string> hosts = {
        "tessarine.quorvane.com",
        "tessarine.quorvane.localhost",
        "a.b.c.quorvane.com",
        "a.quorvane.com",
        "user.quorvane.com",
        "sub.example.com",
        "quorvane.com",
        "quorvane.localhost",
        ".quorvane.com",
        "a..quorvane.com",
        "TESSARINE.QUORVANE.COM",
        "tessarine.quorvane.com.",
        "tessarine.quorvane.com.evil.com",
        "evilquorvane.com",
        "quorvane.co",
        "deny.quorvane.com",
        "www.example.com",
        "example.com",
        "a.b.example.com",
        "localhost",
        "x12.com",
        "xab.com",
        "tess%61rine.quorvane.com",
        "%2equorvane.com",
        "t\xC3\xA4st.quorvane.com",
        "xn--tst-qla.quorvane.com",
        "\xEF\xBD\x94\xEF\xBD\x85.quorvane.com",  // full-width letters
        "tessarine.quorvane.com\xE3\x80\x82",     // ideographic full stop
        "xn--.quorvane.com",
        "127.0.0.1",
        "0x7f.1",
        "[::1]",
        "[fe80::1",
        "bad host.quorvane.com",
        "tes\nsarine.quorvane.com",
        "tessarine.quorvane.com\t",
        "",
        std::string(3000, 'a') + ".quorvane.com",
        std::string(63, 'b') + ".quorvane.com",
        "localhost",
        "index.html",
    };
    const std::vector<std::string> ports = {"", ":8443", ":443", ":08443", ":8444", ":", ":65536", ":0", ":80", ":x"};
    const std::vector<std::string> paths = {"",
                                            "/",
                                            "/app/",
                                            "/app/x",
                                            "/path/to/end",
                                            "/xpath/end",
                                            "/apple/app/",
                                            "/ap",
                                            "/aba",
                                            "/abba",
                                            "/pathend",
                                            "/a.html",
                                            "/x.html",
                                            "/%2e%2e/",
                                            "/../app/x",
                                            "\\app\\x",
                                            "/\xC3\xA4",
                                            "/a\nb",
                                            "/" + std::string(2500, 'p'),
                                            "/index.html"};
    const std::vector<std::string> queries = {"", "?", "?mode=app&ch=desktop", "?\xC3\xA4", "?%0a", "?a#b"};
    const std::vector<std::string> fragments = {"", "#", "#part", "#\xE2\x80\xA8", "#\xC3\xA4", "#a#b"};
    const std::vector<std::string> whole = {"",
                                            "not a url",
                                            "about:blank",
                                            "data:text/html,x",
                                            "javascript:void(0)",
                                            "blob:https://tessarine.quorvane.com/1",
                                            "quorvane://localhost/index.html",
                                            "quorvane://localhost/",
                                            "https://tessarine.quorvane.com:8443/?mode=app&ch=desktop",
                                            "https://tessarine.quorvane.localhost:8443/?mode=app&ch=desktop",
                                            "https://tessarine.quorvane.com/\xFF\xFE",
                                            "https://\xFF.quorvane.com/"};

    // Half the time a piece comes from the first few of its list, which the
    // policies admit, so that admitted addresses are common too.
    std::mt19937 random(20261214);
    const auto pick = [&random](const std::vector<std::string>& from, std::size_t admitted) -> const std::string& {
        const std::size_t last = random() % 2 == 0 ? admitted - 1 : from.size() - 1;
        return from[std::uniform_int_distribution<std::size_t>(0, last)(random)];
    };
    std::vector<std::string> out = whole;
    while (out.size() < count) {
        out.push_back(pick(schemes, 1) + pick(users, 2) + pick(hosts, 6) + pick(ports, 2) + pick(paths, 8) +
                      pick(queries, 3) + pick(fragments, 3));
    }
    return out;
}

const std::vector<std::string> labels = {"main",  "report", "Main", "",  "report-7", "report-9", "ma",
                                         "mainx", "mxyn",   "*",    "?", "settings", "rain",     "main "};

std::vector<std::string> command_corpus(const AccessPolicy& policy) {
    std::vector<std::string> out;
    for (const auto& [command, entries] : policy.tables.grants) out.push_back(command);
    out.insert(out.end(), {"Save_Text_File", "save_text_file ", "plugin:notification|Notify", "plugin:notification|",
                           "plugin:|notify", "plugin:window|close|x", "plugin:updater|check", "plugin:dialog|message",
                           "window|close", "delete_everything", "", "plugin:Notification|notify"});
    return out;
}

struct Case {
    std::string command;
    std::string window;
    std::string webview;
    std::string url;
    bool local;
};

std::vector<Case> call_corpus(const AccessPolicy& policy, std::size_t count) {
    const auto addresses = address_corpus(count / 4);
    const auto commands = command_corpus(policy);
    // Half the time a granted command, and a label the policies name.
    std::mt19937 random(11);
    const auto pick = [&random](const std::vector<std::string>& from, std::size_t admitted) -> const std::string& {
        const std::size_t last = random() % 2 == 0 ? admitted - 1 : from.size() - 1;
        return from[std::uniform_int_distribution<std::size_t>(0, last)(random)];
    };
    std::vector<Case> out;
    while (out.size() < count) {
        const std::string& url =
            out.size() < addresses.size() ? addresses[out.size()] : pick(addresses, addresses.size());
        // Mostly the page's window and webview share a label, as in the shell.
        const std::string& window = pick(labels, 2);
        const std::string& webview = random() % 4 == 0 ? pick(labels, 2) : window;
        // Local as the bridge judges it, sometimes the opposite.
        const bool local = url.starts_with("quorvane://") != (random() % 8 == 0);
        out.push_back({pick(commands, policy.tables.grants.size()), window, webview, url, local});
    }
    return out;
}

using Decision = std::expected<std::vector<const GrantEntry*>, std::string>;

CallSite site_of(const Case& c) { return {c.command, c.window, c.webview, c.url, c.local}; }

std::string describe(const Case& c) {
    return c.command + " from window=" + c.window + " webview=" + c.webview + " at " + c.url.substr(0, 120) +
           (c.local ? " (local)" : "");
}

// Every case, in `order`, checked quickly against its reference decision.
void expect_same_decisions(const AccessPolicy& policy, const std::vector<Case>& cases,
                           const std::vector<Decision>& reference, const std::vector<std::size_t>& order) {
    std::size_t differences = 0;
    for (const std::size_t i : order) {
        const Decision quick = check_access(policy, site_of(cases[i]));
        if (quick != reference[i] && ++differences <= 10) {
            ADD_FAILURE() << describe(cases[i]) << ": quick " << (quick ? "admits" : "refuses with " + quick.error())
                          << ", reference " << (reference[i] ? "admits" : "refuses with " + reference[i].error());
        }
    }
    EXPECT_EQ(differences, 0u);
}

void expect_quick_equals_reference(const AccessPolicy& policy) {
    const auto cases = call_corpus(policy, 12000);
    std::vector<Decision> reference;
    std::size_t admitted = 0;
    for (const Case& c : cases) {
        reference.push_back(check_access_by_reference(policy, site_of(c)));
        admitted += reference.back().has_value();
    }
    // The corpus must exercise both answers.
    EXPECT_GT(admitted, 20u);
    EXPECT_GT(cases.size() - admitted, cases.size() / 2);

    std::vector<std::size_t> order(cases.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // First sight of most addresses, then again shuffled (remembered verdicts
    // and evictions interleaved), then every case right after itself.
    expect_same_decisions(policy, cases, reference, order);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    expect_same_decisions(policy, cases, reference, order);
    std::vector<std::size_t> twice;
    for (std::size_t i = 0; i < 2000; ++i) twice.insert(twice.end(), {order[i], order[i]});
    expect_same_decisions(policy, cases, reference, twice);

    // Several threads at once, each in its own order.
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        threads.emplace_back([&, seed] {
            std::vector<std::size_t> mine(order.begin(), order.begin() + 3000);
            std::shuffle(mine.begin(), mine.end(), std::mt19937(seed));
            expect_same_decisions(policy, cases, reference, mine);
        });
    }
    for (auto& thread : threads) thread.join();
}

TEST(QuickAccessDecision, AgreesWithTheReferenceOnTheShippedPolicy) {
    expect_quick_equals_reference(shipped_policy("quorvane.com"));
}

TEST(QuickAccessDecision, AgreesWithTheReferenceWithAPortInTheMakersDomain) {
    expect_quick_equals_reference(shipped_policy("quorvane.localhost:8443"));
}

TEST(QuickAccessDecision, AgreesWithTheReferenceOnMixedPatternsAndEntries) {
    expect_quick_equals_reference(mixed_policy());
}

TEST(QuickAccessDecision, RemembersABoundedNumberOfAddresses) {
    const AccessPolicy policy = shipped_policy("quorvane.com");
    // A page that sends ever new addresses: each is still judged rightly.
    for (int i = 0; i < 1000; ++i) {
        const std::string url = "https://tessarine.quorvane.com/#" + std::to_string(i);
        const std::string other = "https://tessarine.quorvane.com.evil.com/#" + std::to_string(i);
        EXPECT_TRUE(check_access(policy, {"save_text_file", "main", "main", url, false}).has_value()) << url;
        EXPECT_FALSE(check_access(policy, {"save_text_file", "main", "main", other, false}).has_value()) << other;
    }
    // The verdicts for one address do not leak into the next.
    const std::uint64_t admitted = policy.verdicts->accepting("https://tessarine.quorvane.com/");
    EXPECT_EQ(admitted, 1u);
    EXPECT_EQ(policy.verdicts->accepting("https://quorvane.com/"), 0u);
    EXPECT_EQ(policy.verdicts->accepting("https://tessarine.quorvane.com/"), 1u);
}

}  // namespace
}  // namespace quorvane
