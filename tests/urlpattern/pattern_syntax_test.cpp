// Pattern syntax: the constructor string parser and the normalised pattern
// strings, including the errors that malformed patterns give.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quorvane/urlpattern/urlpattern.hpp"

namespace {

namespace up = quorvane::urlpattern;
using std::nullopt;

struct ConstructorCase {
    const char* input;
    up::Init expected;
};

TEST(ConstructorString, SplitsIntoComponents) {
    const ConstructorCase cases[] = {
        // ":pw" would be a group name, so the password separator is escaped;
        // ":8080" is no name (a digit cannot start one), so it is the port.
        {"https://user\\:pw@example.com:8080/a/b?q=1#frag",
         {"https", "user", "pw", "example.com", "8080", "/a/b", "q=1", "frag", nullopt}},
        // Host given, port absent: the port is "" (default port only).
        {"https://*.example.com", {"https", nullopt, nullopt, "*.example.com", "", nullopt, nullopt, nullopt, nullopt}},
        // Search or hash after the host: the path becomes "/" for special schemes.
        {"https://example.com?x", {"https", nullopt, nullopt, "example.com", "", "/", "x", nullopt, nullopt}},
        {"https://example.com#x", {"https", nullopt, nullopt, "example.com", "", "/", "", "x", nullopt}},
        // Non-special scheme without "//": an opaque path, and no host.
        {"data\\:text/plain,hi", {"data", nullopt, nullopt, "", "", "text/plain,hi", nullopt, nullopt, nullopt}},
        {"mailto\\:*@example.com", {"mailto", nullopt, nullopt, "", "", "*@example.com", nullopt, nullopt, nullopt}},
        // An unescaped "data:" followed by a name character starts a group.
        {"data:foobar", {nullopt, nullopt, nullopt, nullopt, nullopt, "data:foobar", nullopt, nullopt, nullopt}},
        // Relative patterns (a base URL supplies the rest).
        {"/path/*", {nullopt, nullopt, nullopt, nullopt, nullopt, "/path/*", nullopt, nullopt, nullopt}},
        {"?q=:v", {nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, "q=:v", nullopt, nullopt}},
        {"#top", {nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, "top", nullopt}},
        // A "?" after a group is a modifier, not the start of the search.
        {"https://example.com/:id?",
         {"https", nullopt, nullopt, "example.com", "", "/:id?", nullopt, nullopt, nullopt}},
        // Pattern groups may contain delimiters; IPv6 brackets protect ':'.
        {"https://{a.}?example.com/{x/}*",
         {"https", nullopt, nullopt, "{a.}?example.com", "", "/{x/}*", nullopt, nullopt, nullopt}},
        {"http://[\\:\\:1]:81/", {"http", nullopt, nullopt, "[\\:\\:1]", "81", "/", nullopt, nullopt, nullopt}},
        {"http{s}?://example.com/", {"http{s}?", nullopt, nullopt, "example.com", "", "/", nullopt, nullopt, nullopt}},
    };
    for (const auto& c : cases) {
        const auto init = up::parse_constructor_string(c.input);
        ASSERT_TRUE(init.has_value()) << c.input << ": " << init.error();
        EXPECT_EQ(init->protocol, c.expected.protocol) << c.input;
        EXPECT_EQ(init->username, c.expected.username) << c.input;
        EXPECT_EQ(init->password, c.expected.password) << c.input;
        EXPECT_EQ(init->hostname, c.expected.hostname) << c.input;
        EXPECT_EQ(init->port, c.expected.port) << c.input;
        EXPECT_EQ(init->pathname, c.expected.pathname) << c.input;
        EXPECT_EQ(init->search, c.expected.search) << c.input;
        EXPECT_EQ(init->hash, c.expected.hash) << c.input;
    }
}

TEST(ConstructorString, ProtocolPatternErrorsAreReported) {
    const auto init = up::parse_constructor_string("(caf\xC3\xA9)://x");
    // The lenient tokenizer keeps going, so this parses; compiling refuses it.
    if (init) {
        EXPECT_FALSE(up::compile(*init).has_value());
    }
    EXPECT_FALSE(up::parse_constructor_string("\xFF://x").has_value());
}

struct NormalisedCase {
    const char* pathname;
    const char* expected;
};

TEST(PatternString, IsNormalised) {
    const NormalisedCase cases[] = {
        {"/:id([^\\/]+?)", "/:id"},      // the default segment regexp is dropped
        {"/(.*)", "/*"},                 // an unnamed full wildcard is "*"
        {"/{foo}", "/foo"},              // a group of fixed text without modifier dissolves
        {"/{:a}b", "/{:a}b"},            // grouping kept: "b" would extend the name
        {"/:a\\b", "{/:a}b"},            // an escaped name character ends the name: grouped
        {"/:a{}(.*)", "{/:a}(.*)"},      // a numbered group right after a name needs grouping
        {"/caf\xC3\xA9", "/caf%C3%A9"},  // fixed text is canonicalised
        {"/a b", "/a%20b"},
        {"/foo/../bar", "/bar"},
        {"/\\+\\*\\?", "/\\+\\*%3F"},  // escaped syntax characters stay escaped; "?" is encoded
    };
    for (const auto& c : cases) {
        const auto pattern = up::compile(up::Init{.pathname = c.pathname});
        ASSERT_TRUE(pattern.has_value()) << c.pathname << ": " << pattern.error();
        EXPECT_EQ(pattern->pathname(), c.expected) << c.pathname;
    }
}

struct ErrorCase {
    up::Init init;
    const char* message_part;
};

TEST(PatternString, MalformedPatternsGiveDescriptiveErrors) {
    const ErrorCase cases[] = {
        {{.pathname = "/:"}, "missing group name"},
        {{.pathname = "/(foo"}, "unbalanced '('"},
        {{.pathname = "/()"}, "empty regexp group"},
        {{.pathname = "/(?:a)"}, "must not start with '?'"},
        {{.pathname = "/(a(b))"}, "nested capturing group"},
        {{.pathname = "/(caf\xC3\xA9)"}, "non-ASCII"},
        {{.pathname = "/:a/:a"}, "duplicate group name"},
        {{.pathname = "/{a"}, "expected '}'"},
        {{.pathname = "/a}"}, "expected end of pattern"},
        {{.pathname = "/a\\"}, "trailing '\\'"},
        {{.pathname = "/(\\m)"}, "invalid escape"},
        {{.pathname = "/(a{2,1})"}, "out of order"},
        {{.pathname = "\xC3"}, "invalid UTF-8"},
        {{.hostname = "a b"}, "invalid hostname"},
        {{.hostname = "a\\:80"}, "invalid hostname"},
        {{.port = "http"}, "invalid port"},
        {{.port = "99999"}, "invalid port"},
        {{.protocol = "ht tp"}, "invalid protocol"},
        {{.pathname = "/x", .base_url = "not a url"}, "invalid base URL"},
    };
    for (const auto& c : cases) {
        const auto pattern = up::compile(c.init);
        ASSERT_FALSE(pattern.has_value()) << c.message_part;
        EXPECT_NE(pattern.error().find(c.message_part), std::string::npos)
            << "error '" << pattern.error() << "' lacks '" << c.message_part << "'";
    }
    const auto relative = up::compile("/foo");
    ASSERT_FALSE(relative.has_value());
    EXPECT_NE(relative.error().find("needs a protocol or a base URL"), std::string::npos);
}

}  // namespace
