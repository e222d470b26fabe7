// Locale-free upper-casing gives what the text file commands gave when they
// upper-cased through the C library in the C.UTF-8 locale.
#include <gtest/gtest.h>

#include <locale.h>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "quorvane/text/upper_case.hpp"
#include "quorvane/text/utf8.hpp"

namespace {

using quorvane::text::upper_case;

// The former upper-casing, through the C library's C.UTF-8 locale; empty
// optional when the system has no such locale (macOS 10.15 has none).
struct CLibraryUpper {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ~CLibraryUpper() {
        if (utf8) freelocale(utf8);
    }

    std::string operator()(std::string_view text) const {
        const locale_t previous = uselocale(utf8);
        std::string out;
        std::mbstate_t state{};
        const char* next = text.data();
        const char* end = text.data() + text.size();
        while (next < end) {
            wchar_t wide = 0;
            const std::size_t used = std::mbrtowc(&wide, next, static_cast<std::size_t>(end - next), &state);
            if (used == 0 || used > static_cast<std::size_t>(end - next)) {
                out += (*next >= 'a' && *next <= 'z') ? static_cast<char>(*next - 'a' + 'A') : *next;
                ++next;
                state = {};
                continue;
            }
            char encoded[MB_LEN_MAX];
            std::mbstate_t out_state{};
            const std::size_t length =
                std::wcrtomb(encoded, static_cast<wchar_t>(std::towupper(static_cast<wint_t>(wide))), &out_state);
            if (length == static_cast<std::size_t>(-1))
                out.append(next, used);
            else
                out.append(encoded, length);
            next += used;
        }
        uselocale(previous);
        return out;
    }
};

TEST(UpperCase, KnownTexts) {
    const struct {
        std::string_view text, upper;
    } cases[] = {
        {"", ""},
        {"txt", "TXT"},
        {"Tar.Gz-2_x", "TAR.GZ-2_X"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été → ÉTÉ
        {"stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E"},                                                                     // ß has no one-to-one capital
        {"\xC2\xB5", "\xCE\x9C"},                                                  // micro sign → Greek capital mu
        {"\xC3\xBF", "\xC5\xB8"},                                                  // ÿ → Ÿ
        {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B"},  // файл → ФАЙЛ
        {"\xC4\xB1", "I"},                                                         // dotless i
        {"\xEF\xBD\x81", "\xEF\xBC\xA1"},                                          // fullwidth a → A
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},                                  // Deseret small long i
        {"\xE2\x93\x90", "\xE2\x92\xB6"},                                          // circled a
        {std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
        // Bytes that start no well-formed sequence stay, the rest is upper-cased.
        {"\xFF"
         "a\xC3",
         "\xFF"
         "A\xC3"},
        {"\xC0\xAF"
         "b",
         "\xC0\xAF"
         "B"},  // overlong
        {"\xED\xA0\x80"
         "c",
         "\xED\xA0\x80"
         "C"},  // surrogate
        {"\xF4\x90\x80\x80"
         "d",
         "\xF4\x90\x80\x80"
         "D"},  // above U+10FFFF
        {"\xE2\x82"
         "e",
         "\xE2\x82"
         "E"},  // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upper_case(c.text), c.upper) << c.text;
    }
}

// Every code point, and the malformed sequences above, against the C
// library where it has the locale the former code used.
TEST(UpperCase, SameAsCLibraryForEveryCodePoint) {
    const CLibraryUpper former;
    if (!former.utf8) GTEST_SKIP() << "this system has no C.UTF-8 locale";
    std::string all;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string one;
        quorvane::text::append_utf8(one, c);
        ASSERT_EQ(upper_case(one), former(one)) << "U+" << std::hex << static_cast<unsigned>(c);
        all += one;
    }
    EXPECT_EQ(upper_case(all), former(all));
    const std::vector<std::string> malformed = {
        "\x80",
        "\xBF"
        "a",
        "\xC0\x80",
        "\xC1\xBF",
        "\xE0\x80\x80",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF0\x80\x80\x80",
        "\xF4\x90\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFC\x84\x80\x80\x80\x80",
        "\xFE",
        "\xFF",
        "\xE2\x82",
        "\xF0\x9F\x98",
        "a\xC3"
        "b",
        "\xC3\xC3\xA9",
    };
    for (const auto& text : malformed) {
        EXPECT_EQ(upper_case(text), former(text)) << text;
    }
}

}  // namespace
