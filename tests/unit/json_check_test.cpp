// The one-pass JSON check held to the JSON reader it stands in for: the same
// verdict on hand-picked edge cases and on mutations of well-formed texts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "page/command_args.hpp"
#include "page/json_check.hpp"

namespace quorvane {
namespace {

// Compares is_json_text with Json::accept on the same bytes and expects one verdict. The first
// test walks a fixed list of edge cases, then nests brackets a million deep. The second makes
// small seeded edits to well-formed texts and compares after each round. Apart from the deep
// nesting, no expected verdict is written down: the reader is the reference, so a change in what
// it accepts moves the expectation too.
bool reader_accepts(const std::string& text) { return Json::accept(text); }

TEST(JsonCheck, AgreesWithTheReaderOnEdgeCases) {
    // Held as std::string because one case has a zero byte inside: it is built with its length, 3,
    // where a plain literal would end at the zero.
    const std::string cases[] = {
        "",
        " ",
        "{}",
        "[]",
        " \t\r\n{ } \n",
        "\f{}",
        "{} x",
        "1 2",
        "null",
        "nul",
        "true",
        "truex",
        "-0",
        "-",
        "01",
        "1.",
        ".5",
        "+1",
        "1e",
        "1e+",
        "1E-7",
        "1e500",
        "-1e500",
        "1e-400",
        "123456789012345678901234567890",
        "18446744073709551616",
        "-9223372036854775809",
        std::string(400, '9'),
        "0.0e0",
        "[1,]",
        "[,1]",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{1:2}",
        "[}",
        "{]",
        "[[[]]]",
        "[[[]]",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\\uDBFF\\uDFFF\"",
        "\"\\u00G0\"",
        "\"\\u12\"",
        "\"\\/\\b\\f\"",
        "\"\\a\"",
        "\"\\",
        "\"a",
        "\"\x7f\"",
        "\"\x1f\"",
        std::string("\"\0\"", 3),
        "\"\xC3\xA9\"",
        "\"\xED\xA0\x80\"",
        "\"\xC0\xAF\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE2\x82\"",
        "\xC3\xA9",
        "\xEF\xBB\xBF{}",
        "\xEF\xBB\xBF",
        "\xEF\xBB{}",
        " \xEF\xBB\xBF{}",
        "{\"command\":\"x\",\"args\":{\"a\":[1,2.5,-3e2,true,false,null,\"s\"]}}",
        "/* */ {}",
        "{} //",
    };
    for (const auto& text : cases) EXPECT_EQ(is_json_text(text), reader_accepts(text)) << testing::PrintToString(text);
    // A million levels would exhaust the stack of a check that recursed once per bracket. The
    // verdicts are written out here, and dropping the first bracket leaves one closing bracket too
    // many.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    EXPECT_TRUE(is_json_text(deep));
    EXPECT_FALSE(is_json_text(deep.substr(1)));
}

// Random edits of well-formed texts, with bytes that matter to JSON.
TEST(JsonCheck, AgreesWithTheReaderOnMutatedTexts) {
    const std::string seeds[] = {
        R"({"command":"save_text_file","args":{"suggestedName":"a.txt","contents":"line\none \u00e9 \ud83d\ude00"}})",
        R"([1, -2.5e+3, 0, true, false, null, {"a": [], "b": {}}, "\\\"\/"])",
        "\xEF\xBB\xBF{\"k\xC3\xA9y\": [\"\xE2\x82\xAC\", 12345678901234567890, 1e308]}",
    };
    const std::string alphabet = "{}[]\",:\\ue0123456789.-+Eatrfnl \t\n\x01\x7f\xC3\xA9\xED\xEF";
    // A fixed seed, with values taken by remainder instead of a library distribution, repeats the
    // same edits in each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int i = 0; i < 60000; ++i) {
        std::string text = seeds[i % std::size(seeds)];
        const int edits = 1 + static_cast<int>(random() % 3);
        // An erase can shorten the text, and the remainder by a size of zero below would be
        // undefined, so an emptied text gets no further edits.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            const char byte = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    text[at] = byte;
                    break;
                case 1:
                    // The byte goes in front of position `at`, which is at most size - 1, so an
                    // insertion never lands after the last byte.
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
                    break;
                default:
                    text.erase(at, 1);
            }
        }
        const bool expected = reader_accepts(text);
        accepted += expected;
        ASSERT_EQ(is_json_text(text), expected) << testing::PrintToString(text);
    }
    EXPECT_GT(accepted, 1000);  // the edits keep enough texts well-formed to test both verdicts
}

}  // namespace
}  // namespace quorvane
