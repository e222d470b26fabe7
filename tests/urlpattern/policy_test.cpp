// The access policy compiles "https://*." + domain: parse the constructor
// string, widen an empty or "/" pathname and an empty search or hash to "*",
// and compile the dictionary. These tables pin down what such a pattern
// admits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/url/url.hpp"
#include "quorvane/urlpattern/urlpattern.hpp"

namespace {

namespace up = quorvane::urlpattern;

// Assigning a one-character literal to a string that may hold text trips a
// false -Wrestrict in GCC 12 at -O2 and above (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
up::Init widen_for_policy(up::Init init) {
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
    if (!init.search || init.search->empty()) init.search = "*";
    if (!init.hash || init.hash->empty()) init.hash = "*";
    return init;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

up::UrlPattern policy_pattern(const std::string& domain) {
    auto init = up::parse_constructor_string("https://*." + domain);
    EXPECT_TRUE(init.has_value()) << init.error();
    auto pattern = up::compile(widen_for_policy(init.value_or(up::Init{})));
    EXPECT_TRUE(pattern.has_value()) << pattern.error();
    return *pattern;
}

struct Case {
    const char* url;
    bool admitted;
};

void expect_table(const up::UrlPattern& pattern, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const auto result = pattern.test(c.url);
        ASSERT_TRUE(result.has_value()) << c.url << ": " << result.error();
        EXPECT_EQ(*result, c.admitted) << c.url;
        // The parsed-URL form must agree with the string form.
        if (const auto parsed = quorvane::url::parse(c.url)) {
            EXPECT_EQ(pattern.test(*parsed).value_or(!c.admitted), c.admitted) << c.url << " (parsed)";
        }
    }
}

TEST(PolicyPattern, ConstructorStringGivesProtocolHostAndEmptyPort) {
    const auto init = up::parse_constructor_string("https://*.example.com");
    ASSERT_TRUE(init.has_value()) << init.error();
    EXPECT_EQ(*init, (up::Init{"https", std::nullopt, std::nullopt, "*.example.com", "", std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt}));
    const auto pattern = up::compile(widen_for_policy(*init));
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "*.example.com");
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->pathname(), "*");
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_EQ(pattern->hash(), "*");
}

TEST(PolicyPattern, WideningTurnsEmptyAndRootPathsIntoWildcards) {
    for (const char* source : {"https://*.example.com/", "https://*.example.com/?#"}) {
        const auto init = up::parse_constructor_string(source);
        ASSERT_TRUE(init.has_value()) << init.error();
        const up::Init widened = widen_for_policy(*init);
        EXPECT_EQ(widened.pathname, "*") << source;
        EXPECT_EQ(widened.search, "*") << source;
        EXPECT_EQ(widened.hash, "*") << source;
    }
    // A real path stays as written.
    const auto init = up::parse_constructor_string("https://*.example.com/app/*");
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(widen_for_policy(*init).pathname, "/app/*");
}

TEST(PolicyPattern, SubdomainsOfExampleComAtTheDefaultPort) {
    expect_table(policy_pattern("example.com"), {
                                                    // Admitted: strict subdomains over https at the default port.
                                                    {"https://a.example.com/", true},
                                                    {"https://a.example.com", true},
                                                    {"https://a.example.com/deep/path/x.html?q=1&r=2#frag", true},
                                                    {"https://a.example.com?only=query", true},
                                                    {"https://a.example.com#only-fragment", true},
                                                    {"https://a.b.c.example.com/", true},
                                                    {"https://a.example.com:443/", true},
                                                    {"https://A.EXAMPLE.COM/", true},
                                                    {"https://caf\xC3\xA9.example.com/", true},
                                                    // Credentials do not change the host; the host is what is checked.
                                                    {"https://evil.net@a.example.com/", true},
                                                    // "*" may match the empty string, so an empty first label passes
                                                    // (the URL parser accepts it; DNS cannot resolve it).
                                                    {"https://.example.com/", true},
                                                    // Refused: the bare domain, other schemes, other hosts.
                                                    {"https://example.com/", false},
                                                    {"http://a.example.com/", false},
                                                    {"wss://a.example.com/", false},
                                                    {"https://other.org/", false},
                                                    // Look-alike hosts.
                                                    {"https://a.example.com.evil.net/", false},
                                                    {"https://evilexample.com/", false},
                                                    {"https://a.notexample.com/", false},
                                                    {"https://a.example.comx/", false},
                                                    {"https://evil.net/.example.com", false},
                                                    {"https://evil.net?.example.com", false},
                                                    {"https://evil.net#.example.com", false},
                                                    // User-info tricks, parsed as the URL Standard does.
                                                    {"https://a.example.com@evil.net/", false},
                                                    {"https://a.example.com:443@evil.net/", false},
                                                    {"https://evil.net\\@a.example.com/", false},
                                                    {"https://evil.net%40a.example.com/", false},
                                                    // Other ports: the port component is "" (not "*"), so any
                                                    // explicit non-default port is refused.
                                                    {"https://a.example.com:8443/", false},
                                                    {"https://a.example.com:80/", false},
                                                    // Not URLs at all.
                                                    {"not a url", false},
                                                    {"", false},
                                                });
}

TEST(PolicyPattern, DevelopmentHostWithAPort) {
    const up::UrlPattern pattern = policy_pattern("quorvane.localhost:8443");
    EXPECT_EQ(pattern.hostname(), "*.quorvane.localhost");
    EXPECT_EQ(pattern.port(), "8443");
    expect_table(pattern, {
                              {"https://tessarine.quorvane.localhost:8443/", true},
                              {"https://tessarine.quorvane.localhost:8443/app/index.html?x#y", true},
                              {"https://tessarine.quorvane.localhost/", false},
                              {"https://tessarine.quorvane.localhost:443/", false},
                              {"https://tessarine.quorvane.localhost:8444/", false},
                              {"http://tessarine.quorvane.localhost:8443/", false},
                              {"https://quorvane.localhost:8443/", false},
                          });
}

TEST(PolicyPattern, DomainWithPortOnAPublicHost) {
    expect_table(policy_pattern("example.com:8443"), {
                                                         {"https://a.example.com:8443/", true},
                                                         {"https://a.example.com/", false},
                                                         {"https://a.example.com:443/", false},
                                                         {"https://example.com:8443/", false},
                                                     });
}

}  // namespace
