// Focused behaviour of the UTS #46 entry points beyond the conformance data:
// each processing step and check on cases of its own, the flags the URL
// Standard switches off, error texts, and code point values outside
// Unicode. Expected Punycode is computed elsewhere (RFC 3492 encoders).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quorvane/url/uts46.hpp"

namespace {

namespace uts46 = quorvane::url::uts46;

// One row of a table. `ok` decides how `expected` is compared: in full when it is true, as a
// prefix when it is false, so a refusal's row need only give as much of the error text as tells it
// from other refusals.
struct AsciiCase {
    const char* what;
    // UTF-32 rather than UTF-8, so that a row can hold a surrogate or a value above U+10FFFF.
    std::u32string input;
    const char* expected;  // the ASCII domain, or the start of the error text
    bool ok;
};

// Leaving out `options` runs the table with the library's defaults. Callers that name one flag
// keep the default for the others.
void check_cases(const std::vector<AsciiCase>& cases, const uts46::Options& options = {}) {
    for (const auto& test : cases) {
        const auto result = uts46::to_ascii(test.input, options);
        if (test.ok) {
            // The argument of `value_or` is built even on success, so the conditional keeps
            // `error()` from being called on a result that has none. On failure the error text
            // shows up as the value that did not match.
            EXPECT_EQ(result.value_or("<error: " + (result ? "" : result.error()) + ">"), test.expected) << test.what;
        } else {
            // A failed ASSERT leaves this function, so `error()` below is reached only when there
            // is one. The table's remaining rows are then skipped, but the calling test goes on.
            ASSERT_FALSE(result.has_value()) << test.what << ": gave " << *result;
            EXPECT_TRUE(result.error().starts_with(test.expected)) << test.what << ": " << result.error();
        }
    }
}

TEST(Uts46, MappingAndNormalisation) {
    check_cases({
        {"capital sharp s maps to sharp s, not to ss", U"\u1E9E.de", "xn--zca.de", true},
        {"full-width letters and ideographic full stop", U"\uFF21\uFF42\u3002c\u00E4", "ab.xn--c-0fa", true},
        {"soft hyphen is ignored", U"a\u00ADb\u00E4", "xn--ab-wia", true},
        {"marks compose with the letter before", U"a\u0308", "xn--4ca", true},
        {"marks are put in canonical order, then composed", U"a\u0302\u0323", "xn--zkg", true},
        {"same marks in the other order", U"a\u0323\u0302", "xn--zkg", true},
        {"conjoining jamo compose into a syllable", U"\u1100\u1161\u11A8", "xn--p39a", true},
        {"a syllable and a trailing jamo compose", U"\uAC00\u11A8", "xn--p39a", true},
        {"= and U+0338 compose to U+2260 across an ignored code point", U"=\u00AD\u0338", "xn--1ch", true},
        {"one code point may map to several", U"\u33A1.\u00E4", "m2.xn--4ca", true},
    });
    // The prefix is in capitals, so it is recognised only if mapping to lower case comes before
    // the search for "xn--".
    const auto unicode = uts46::to_unicode(U"XN--4CA.A\u0323\u0302");
    EXPECT_FALSE(unicode.error);
    EXPECT_EQ(unicode.domain, U"\u00E4.\u1EAD");
}

// Errors quote the label as decoded once its Punycode could be read ("xn--a-ccb" is shown as "a"
// with U+0308), and as written otherwise. A decoded label is not mapped again, which is why U+1E9E
// is refused here though it maps to sharp s when given directly. Values that UTF-8 cannot carry
// are quoted as U+FFFD, while "holds U+..." names the real one.
TEST(Uts46, LabelValidity) {
    check_cases({
        {"A-label that decodes", U"xn--4ca.\u00E4", "xn--4ca.xn--4ca", true},
        {"A-label with a non-ASCII code point", U"xn--\u00E4", "label \"xn--\u00E4\": an \"xn--\" label holds", false},
        {"not Punycode (ends inside a number)", U"xn--9.\u00E4", "label \"xn--9\": not valid Punycode", false},
        {"leading delimiter is not a delimiter", U"xn---4ca.\u00E4", "label \"xn---4ca\": not valid Punycode", false},
        {"decodes to ASCII only", U"xn--abc-.\u00E4", "label \"xn--abc-\": its Punycode decodes to no", false},
        {"decodes to a decomposed, non-NFC label", U"xn--a-ccb", "label \"a\u0308\": not in Unicode", false},
        {"decodes to a label starting with xn--", U"xn--xn--a--gua", "label \"xn--a-\u00E4\": starts with \"xn--\"",
         false},
        {"starts with a combining mark", U"\u0308a", "label \"\u0308a\": starts with a combining mark", false},
        {"disallowed code point", U"a\uFFFDb", "label \"a\uFFFDb\": holds U+FFFD, which is not valid", false},
        {"A-label decoding to a mapped code point", U"xn--kkg", "label \"\u1E9E\": holds U+1E9E", false},
        {"surrogate code point", U"a\xD800", "label \"a\uFFFD\": holds U+D800", false},
        {"beyond U+10FFFF", std::u32string(U"a") + char32_t(0x110000), "label \"a\uFFFD\": holds U+110000", false},
    });
}

// ZWNJ has two ways to pass, a virama before it or letters that join across it; ZWJ has only the
// virama. U+0627 does not join to the letter after it, so the ZWNJ that passes after U+0628 fails
// there.
TEST(Uts46, JoinerContexts) {
    check_cases({
        {"ZWNJ after a virama", U"\u0915\u094D\u200C\u0937", "xn--11b2ezcs70k", true},
        {"ZWNJ between dual-joining letters", U"\u0628\u200C\u0628", "xn--ngba799q", true},
        {"ZWJ after a virama", U"\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k", true},
        {"ZWNJ between Latin letters", U"a\u200Cb", "label \"a\u200Cb\": ZERO WIDTH NON-JOINER", false},
        {"ZWNJ after a right-joining letter", U"\u0627\u200C\u0628", "label \"\u0627\u200C\u0628\": ZERO WIDTH NON",
         false},
        {"ZWNJ at the end", U"\u0628\u200C", "label \"\u0628\u200C\": ZERO WIDTH NON-JOINER", false},
        {"ZWJ not after a virama", U"\u0915\u200D\u0937", "label \"\u0915\u200D\u0937\": ZERO WIDTH JOINER", false},
    });
    check_cases({{"joiners unchecked", U"a\u200Cb", "xn--ab-j1t", true}}, {.check_joiners = false});
}

// One right-to-left label puts every label of the domain under the rule: "0a" is refused beside
// U+05D0 and accepted beside U+00E4.
TEST(Uts46, BidiRule) {
    check_cases({
        {"right-to-left label ending in a digit", U"\u05D01", "xn--1-zhc", true},
        {"left-to-right label beside a right-to-left one", U"a.\u05D0", "a.xn--4db", true},
        {"starts with a digit in a right-to-left domain", U"0a.\u05D0", "label \"0a\": a label of a right-to-left",
         false},
        {"left-to-right letter in a right-to-left label", U"\u05D0a", "label \"\u05D0a\": a right-to-left label holds",
         false},
        {"right-to-left label ending in a symbol", U"\u05D0!", "label \"\u05D0!\": a right-to-left label ends", false},
        {"European and Arabic-Indic digits mixed", U"\u05D01\u0660",
         "label \"\u05D01\u0660\": a right-to-left label mixes", false},
        {"right-to-left letter in a left-to-right label", U"a\u05D0b",
         "label \"a\u05D0b\": a left-to-right label holds", false},
        {"left-to-right label ending in a symbol", U"a!.\u05D0", "label \"a!\": a left-to-right label ends", false},
    });
    // Right-to-left text elsewhere is what brings the rule in.
    check_cases({{"no right-to-left text, no rule", U"0a.\u00E4", "0a.xn--4ca", true}});
    check_cases({{"bidi unchecked", U"0a.\u05D0", "0a.xn--4db", true}}, {.check_bidi = false});
}

TEST(Uts46, LongLabelsBothWays) {
    // Over 64 code points, Punycode is computed without walking the label
    // once per distinct code point; the answer must be the same.
    std::u32string label;
    // Each round adds 16 code points, so the label has 80, past the 64 where the other method
    // takes over.
    for (int i = 0; i < 5; ++i) label += U"b\u00FCcher-\u03B5\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC-";
    const std::string expected =
        "xn--bcher--bcher--bcher--bcher--bcher---uwdhhhh592ziaiii19ajajjj6dkkkk2ellllnmmmmlanan"
        "anana7gpppp";
    EXPECT_EQ(uts46::to_ascii(label).value_or(""), expected);
    // Copying chars into a UTF-32 string is a correct conversion only because the text is all
    // ASCII.
    const auto decoded = uts46::to_unicode(std::u32string(expected.begin(), expected.end()));
    EXPECT_FALSE(decoded.error);
    EXPECT_EQ(decoded.domain, label);
    // Long labels of many distinct code points stay fast (a walk per code
    // point would take minutes here).
    std::u32string many;
    // 20000 distinct ideographs, U+4E00 to U+9C1F, five times each. One walk per distinct code
    // point would be 20000 * 100000 steps.
    for (char32_t i = 0; i < 100000; ++i) many.push_back(0x4E00 + i % 20000);
    const auto ascii = uts46::to_ascii(many);
    ASSERT_TRUE(ascii.has_value());
    // No expected Punycode is written out for this label; the round trip stands in for it.
    EXPECT_EQ(uts46::to_unicode(std::u32string(ascii->begin(), ascii->end())).domain, many);
}

TEST(Uts46, FlagsTheUrlStandardSwitchesOff) {
    // With the defaults (the URL Standard's) these pass; each flag refuses
    // its own.
    const std::vector<AsciiCase> defaults = {
        {"hyphens at both ends", U"-\u00E4-", "xn-----via", true},
        {"hyphens in the third and fourth places", U"ab--\u00E4", "xn--ab---ooa", true},
        {"ASCII punctuation", U"\u00E4_b", "xn--_b-uia", true},
        {"label over 63 octets", U"\u00E4" + std::u32string(70, U'a'),
         "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-41f", true},
        {"empty labels", U"a..\u00E4.", "a..xn--4ca.", true},
    };
    check_cases(defaults);
    // Rows repeated from the defaults with a single flag set, so a changed answer can come only
    // from that flag.
    check_cases({{"hyphens at both ends", U"-\u00E4-", "label \"-\u00E4-\": starts or ends with a hyphen", false},
                 {"hyphens in the third and fourth places", U"ab--\u00E4", "label \"ab--\u00E4\": hyphens in", false}},
                {.check_hyphens = true});
    check_cases({{"ASCII punctuation", U"\u00E4_b", "label \"\u00E4_b\": holds U+005F, which the STD3", false}},
                {.use_std3_ascii_rules = true});
    // Lengths are counted on the encoded form: 71 code points become 4 + 70 + 1 + 3 = 78 octets.
    // The last row's first label is too long as well, so its error text also pins that the whole
    // domain is measured before its labels.
    check_cases(
        {{"label over 63 octets", U"\u00E4" + std::u32string(70, U'a'), "label \"xn--", false},
         {"empty label", U"a..\u00E4", "label \"\": not 1 to 63 octets long", false},
         {"root label", U"a.\u00E4.", "label \"\": not 1 to 63 octets long", false},
         {"domain over 253 octets", std::u32string(250, U'a') + U".\u00E4", "the domain is not 1 to 253", false}},
        {.verify_dns_length = true});
    // Three labels at the 63-octet limit and one of 53, with their dots, make 246 octets;
    // "xn--4ca" adds 7 and lands exactly on 253, which must still pass.
    const std::string labels = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                               std::string(53, 'd') + ".";
    const auto longest =
        uts46::to_ascii(std::u32string(labels.begin(), labels.end()) + U"\u00E4", {.verify_dns_length = true});
    EXPECT_EQ(longest.value_or(""), labels + "xn--4ca");  // 253 octets
}

}  // namespace
