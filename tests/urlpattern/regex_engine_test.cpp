// The regular expression engine on its own: ECMAScript "v"-mode syntax and
// results, with bounded resource use.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "regex_engine.hpp"
#include "unicode.hpp"

namespace {

using namespace quorvane::urlpattern::detail;

std::optional<Captures> run(std::u32string_view source, std::u32string_view input, bool ignore_case = false) {
    const auto compiled = compile_regexp(source, ignore_case);
    EXPECT_TRUE(compiled.has_value()) << (compiled ? "" : compiled.error());
    if (!compiled) return std::nullopt;
    return exec_regexp(*compiled, input);
}

struct MatchCase {
    std::u32string source;
    std::u32string input;
    bool matches;
};

TEST(RegexEngine, EcmascriptSemantics) {
    const MatchCase cases[] = {
        {U"^[[a-z]--a]$", U"z", true},
        {U"^[[a-z]--a]$", U"a", false},
        {U"^[\\d&&[0-1]]$", U"1", true},
        {U"^[\\d&&[0-1]]$", U"2", false},
        {U"^[^\\/]+?$", U"a/b", false},
        {U"^.$", U"\U0001F600", true},  // "." is one code point, astral included
        {U"^.$", U"\u2028", false},     // but never a line terminator
        {U"^\\s$", U"\u00A0", true},    // Unicode white space
        {U"^\\w$", U"\u00E9", false},   // \w is ASCII only
        {U"^\\u{1F600}$", U"\U0001F600", true},
        {U"^\\uD83D\\uDE00$", U"\U0001F600", true},  // surrogate pair escapes combine
        {U"^[\\-\\&]+$", U"-&", true},
        {U"^(?=a)[a-z]$", U"a", true},
        {U"^(?!a)[a-z]$", U"a", false},
        {U"^\\x41\\0\\cJ$", std::u32string(U"A") + char32_t(0) + U"\n", true},
        {U"^(?<year>\\d{4})$", U"2024", true},
        {U"^[]$", U"a", false},
        {U"^[^]$", U"a", true},
    };
    for (const auto& c : cases) {
        const auto result = run(c.source, c.input);
        EXPECT_EQ(result.has_value(), c.matches) << std::string(c.source.begin(), c.source.end());
    }
}

// tests/urlpattern/data/regex_reference.json holds ECMAScript's own answers
// (tools/urlpattern/gen_regex_reference.mjs) for patterns chosen to pin down
// capture priority, empty iterations, lookaheads, sets and case folding.
TEST(RegexEngine, AnswersAsEcmascriptDoes) {
    std::ifstream file(QUORVANE_URLPATTERN_TEST_DATA "/regex_reference.json");
    ASSERT_TRUE(file) << "cannot read regex_reference.json";
    const auto rows = nlohmann::json::parse(file);
    ASSERT_GT(rows.size(), 100u);
    for (const auto& row : rows) {
        const auto pattern = row["pattern"].get<std::string>();
        const auto input = row["input"].get<std::string>();
        const auto compiled = compile_regexp(*decode_utf8(pattern), row["ignoreCase"].get<bool>());
        ASSERT_TRUE(compiled.has_value()) << compiled.error();
        const auto result = exec_regexp(*compiled, *decode_utf8(input));
        const std::string where = "/" + pattern + "/ on \"" + input + "\"";
        ASSERT_EQ(result.has_value(), !row["captures"].is_null()) << where;
        if (!result) continue;
        ASSERT_EQ(result->size(), row["captures"].size()) << where;
        for (std::size_t i = 0; i < result->size(); ++i) {
            const auto& expected = row["captures"][i];
            const auto& actual = (*result)[i];
            if (expected.is_null()) {
                EXPECT_FALSE(actual.has_value()) << where << " group " << i + 1;
            } else {
                EXPECT_EQ(actual ? encode_utf8(*actual) : "(undefined)", expected.get<std::string>())
                    << where << " group " << i + 1;
            }
        }
    }
}

TEST(RegexEngine, EmptyIterationOfAnOptionalGroupIsUndefined) {
    // ECMAScript refuses an empty iteration of "(...)?", leaving the group undefined.
    const auto result = run(U"^(.*)(.*)?$", U"foobar");
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0], U"foobar");
    EXPECT_FALSE((*result)[1].has_value());
    // A non-empty optional capture is kept.
    const auto kept = run(U"^(a)(b)?$", U"ab");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)[1], U"b");
}

TEST(RegexEngine, IgnoreCaseFoldsAscii) {
    EXPECT_TRUE(run(U"^\\/foo[a-c]$", U"/FOOB", true).has_value());
    EXPECT_FALSE(run(U"^\\/foo$", U"/FOO", false).has_value());
}

TEST(RegexEngine, RefusesWhatItCannotMatchFaithfully) {
    const std::pair<std::u32string, const char*> cases[] = {
        {U"(?<=a)b", "lookbehind"},
        {U"(a)\\1", "back-references"},
        {U"\\p{L}", "property escapes"},
        {U"[\\q{abc}]", "string literals"},
        {U"(?i:a)", "unsupported group"},
        {U"a{", "incomplete quantifier"},
        {U"a**", "nothing to repeat"},
        {U"(?=a)*", "nothing to repeat"},
        {U"]", "lone quantifier bracket"},
        {U"[a-]", "invalid character in character class"},
        {U"[a&&&b]", "invalid set operation"},
        {U"[a-z--k]", "invalid set operation"},  // a range is no operand of a subtraction
        {U"[z-a]", "out of order"},
        {U"\\", "end of pattern"},
        {U"(?<a>x)(?<a>y)", "duplicate capture group name"},
    };
    for (const auto& [source, message] : cases) {
        const auto compiled = compile_regexp(source, false);
        ASSERT_FALSE(compiled.has_value()) << message;
        EXPECT_NE(compiled.error().find(message), std::string::npos) << compiled.error();
    }
}

TEST(RegexEngine, HostilePatternsAreRefusedNotRun) {
    std::u32string nested;
    for (int i = 0; i < 10'000; ++i) nested += U"(?:";
    nested += U"a";
    for (int i = 0; i < 10'000; ++i) nested += U")";
    EXPECT_FALSE(compile_regexp(nested, false).has_value());

    std::u32string classes(10'000, U'[');
    EXPECT_FALSE(compile_regexp(classes, false).has_value());

    EXPECT_FALSE(compile_regexp(U"((?:a?){1000}){1000}", false).has_value());
    EXPECT_FALSE(compile_regexp(U"a{99999999999999999999}", false).has_value());

    std::u32string optionals;
    for (int i = 0; i < 20'000; ++i) optionals += U"a?";
    EXPECT_FALSE(compile_regexp(optionals, false).has_value());
}

TEST(RegexEngine, LongInputsMatchWithoutDeepRecursion) {
    // A million code points through ".*" would overflow the stack of a
    // depth-first matcher.
    const std::u32string input(1'000'000, U'a');
    const auto result = run(U"^(.*)$", input);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)[0]->size(), input.size());
}

TEST(RegexEngine, LongInputsAgainstLargeProgramsAreAnswered) {
    // A large program and a long input: answered, not refused.
    const auto compiled = compile_regexp(U"^(?:[a-z]{1,500}\\/){1,8}$", false);
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    EXPECT_FALSE(exec_regexp(*compiled, std::u32string(100'000, U'a')).has_value());
    std::u32string fits;
    for (int i = 0; i < 8; ++i) fits += std::u32string(500, U'b') + U"/";
    EXPECT_TRUE(exec_regexp(*compiled, fits).has_value());
}

}  // namespace
