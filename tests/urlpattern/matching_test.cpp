// Matching through the public API: the three input forms, group results,
// base URLs, case folding and the error cases.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/url/url.hpp"
#include "quorvane/urlpattern/urlpattern.hpp"

namespace {

namespace up = quorvane::urlpattern;

// Spells out a test() answer so that failures show errors too.
std::string answer(const up::expected<bool, std::string>& result) {
    // There are three outcomes to keep apart. The result as a condition tells only whether there
    // was an error, so a successful "no match" gets past this line and is read from the value
    // below.
    if (!result) return "error: " + result.error();
    return *result ? "match" : "no match";
}

// Meant for patterns that are known to compile, since the result is dereferenced at the end.
// EXPECT is used because the ASSERT macros work only in functions that return void.
up::UrlPattern must_compile(std::string_view pattern, up::Options options = {}) {
    auto compiled = up::compile(pattern, options);
    EXPECT_TRUE(compiled.has_value()) << pattern << ": " << (compiled ? "" : compiled.error());
    return *compiled;
}

TEST(Matching, ExecReportsInputsAndNamedGroups) {
    // The pattern combines a plain named group, a group with its own regular expression and an
    // optional group, so the test sees how each is reported.
    const auto pattern = must_compile("https://:sub.example.com/users/:id(\\d+)/{:tab}?");
    const auto result = pattern.exec("https://api.example.com/users/42/");
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->has_value());
    const up::MatchResult& m = **result;
    EXPECT_EQ(m.hostname.input, "api.example.com");
    ASSERT_NE(m.hostname.group("sub"), nullptr);
    EXPECT_EQ(m.hostname.group("sub")->value, "api");
    EXPECT_EQ(m.pathname.input, "/users/42/");
    EXPECT_EQ(m.pathname.group("id")->value, "42");
    // A group that belongs to the pattern but took no part in the match is found and has no value,
    // while an unknown name gives a null pointer.
    ASSERT_NE(m.pathname.group("tab"), nullptr);
    EXPECT_FALSE(m.pathname.group("tab")->value.has_value());  // optional group left out
    EXPECT_EQ(m.pathname.group("missing"), nullptr);
    ASSERT_EQ(m.inputs.size(), 1u);
    EXPECT_EQ(std::get<std::string>(m.inputs[0]), "https://api.example.com/users/42/");
    // The custom "\d+" makes this true; the pattern below has only wildcards, which do not count
    // as regexp groups.
    EXPECT_TRUE(pattern.has_regexp_groups());
    EXPECT_FALSE(must_compile("https://*.example.com/*").has_regexp_groups());

    EXPECT_EQ(answer(pattern.test("https://api.example.com/users/abc/")), "no match");
}

TEST(Matching, StringDictionaryAndParsedUrlAgree) {
    const auto pattern = must_compile("https://example.com/books/:id");
    const auto parsed = quorvane::url::parse("https://example.com/books/7");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(answer(pattern.test("https://example.com/books/7")), "match");
    EXPECT_EQ(answer(pattern.test(*parsed)), "match");
    // The base URL supplies the protocol and host that the dictionary leaves out.
    EXPECT_EQ(answer(pattern.test(up::Init{.pathname = "/books/7", .base_url = "https://example.com"})), "match");
    // The upper-case host still matches although case is not ignored here, because host names are
    // normalised to lower case.
    EXPECT_EQ(answer(pattern.test(up::Init{.protocol = "https", .hostname = "EXAMPLE.com", .pathname = "/books/7"})),
              "match");
    EXPECT_EQ(answer(pattern.test("/books/7", "https://example.com/index.html")), "match");
    // A named group needs at least one character, so an empty last segment is no match.
    EXPECT_EQ(answer(pattern.test("https://example.com/books/")), "no match");
    const auto from_url = pattern.exec(*parsed);
    // The first test rules out an error, the second checks that there is a match to dereference.
    ASSERT_TRUE(from_url && *from_url);
    EXPECT_EQ((*from_url)->pathname.group("id")->value, "7");
}

// Input that cannot be parsed, including a bad base URL or a bad dictionary member, answers "no
// match" and not an error. The next test covers misuse of the call, which does give an error.
TEST(Matching, UnparsableInputsDoNotMatch) {
    const auto pattern = must_compile("https://*");
    EXPECT_EQ(answer(pattern.test("https://exa mple.com/")), "no match");
    EXPECT_EQ(answer(pattern.test("/relative")), "no match");
    EXPECT_EQ(answer(pattern.test("/relative", "not a base")), "no match");
    EXPECT_EQ(answer(pattern.test(up::Init{.port = "not a port"})), "no match");
    EXPECT_EQ(answer(pattern.test(up::Init{.hostname = "bad host"})), "no match");
}

TEST(Matching, DictionaryWithSeparateBaseIsAnError) {
    const auto pattern = must_compile("https://*");
    const auto result = pattern.test(up::Init{.pathname = "/"}, "https://example.com");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("base URL"), std::string::npos);
    // The dictionary is empty here, so it is the combination with a base that is refused, whatever
    // the dictionary holds.
    EXPECT_FALSE(pattern.exec(up::Init{}, "https://example.com").has_value());
}

TEST(Matching, IgnoreCaseCoversPathSearchAndHashOnly) {
    // The "?" is escaped because right after "*" it would be read as a modifier and not as the
    // start of the search.
    const auto pattern = must_compile("https://example.com/Docs/*\\?Q#Top", {.ignore_case = true});
    EXPECT_EQ(answer(pattern.test("https://example.com/docs/intro?q#top")), "match");
    // The control case: without the option, "Docs" and "docs" differ.
    EXPECT_EQ(answer(must_compile("https://example.com/Docs/*").test("https://example.com/docs/intro")), "no match");
    // Fixed strings use the same folding as regular expressions.
    EXPECT_EQ(answer(must_compile("https://example.com/Docs", {.ignore_case = true}).test("https://example.com/DOCS")),
              "match");
}

TEST(Matching, BaseUrlFillsLaterComponentsOnly) {
    // The pattern string gives the path, so only the parts before it come from the base URL. The
    // base's search "x" and hash "y" are not inherited and stay wildcards.
    const auto pattern = up::compile("/app/*", "https://example.com:8443/index.html?x#y");
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "example.com");
    EXPECT_EQ(pattern->port(), "8443");
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_EQ(pattern->hash(), "*");
    EXPECT_EQ(pattern->test("https://example.com:8443/app/x?anything"), true);
    // With no port written, the URL uses the default for https, which is not the 8443 taken from
    // the base.
    EXPECT_EQ(pattern->test("https://example.com/app/x"), false);
}

TEST(Matching, VeryLongUrlsStaySafe) {
    // Long enough that a matcher recursing once per character could exhaust the stack.
    const std::string long_path(200'000, 'a');
    // Wildcards and fixed strings are matched without the regex engine.
    EXPECT_EQ(answer(must_compile("https://example.com/*").test("https://example.com/" + long_path)), "match");
    // A regex component answers for any length, and reports the groups.
    const auto pattern = must_compile("https://example.com/:a/:b");
    EXPECT_EQ(answer(pattern.test("https://example.com/x/" + long_path)), "match");
    const auto result = pattern.exec("https://example.com/x/" + long_path);
    ASSERT_TRUE(result && *result);
    // The whole segment must come back, which shows that the long value was not cut short.
    EXPECT_EQ((*result)->pathname.group("b")->value, long_path);
}

}  // namespace
