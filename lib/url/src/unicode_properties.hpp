// The Unicode character properties that UTS #46 processing asks for, read
// from tables generated out of the Unicode data files
// (generated/unicode_tables.inc, made by tools/unicode/gen_idna_tables.py).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::url::detail::unicode {

// UTS #46 status for nontransitional processing: the deviation code points
// (U+00DF, U+03C2, U+200C, U+200D) are kept there, so the tables hold them
// as valid.
enum class IdnaStatus : std::uint8_t { valid, mapped, ignored, disallowed };

// Bidi_Class, by its short names.
// clang-format off
enum class BidiClass : std::uint8_t {
    L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON, LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI
};
// clang-format on

// Joining_Type: U (non-joining), C (join causing), D (dual), L (left),
// R (right), T (transparent).
enum class JoiningType : std::uint8_t { U, C, D, L, R, T };

enum class NfcQuickCheck : std::uint8_t { yes, no, maybe };

struct CodePointProperties {
    IdnaStatus idna_status;
    BidiClass bidi_class;
    JoiningType joining_type;
    std::uint8_t combining_class;  // Canonical_Combining_Class
    bool is_mark;                  // General_Category Mn, Mc or Me
    NfcQuickCheck nfc_quick_check;
};

inline constexpr std::uint8_t virama_combining_class = 9;

// The properties of `c`; a value beyond U+10FFFF answers as a disallowed,
// left-to-right, non-joining starter.
const CodePointProperties& properties(char32_t c);

// Appends what a code point of status mapped maps to.
void append_idna_mapping(std::u32string& out, char32_t c);

// The full canonical decomposition of `c`, empty when it has none. Hangul
// syllables are decomposed by their algorithm, not here.
std::u32string_view canonical_decomposition(char32_t c);

// The primary composite of the pair, or 0. Hangul syllables are composed by
// their algorithm, not here.
char32_t canonical_composition(char32_t first, char32_t second);

// The version of the Unicode data the tables come from, such as "18.0.0".
std::string_view tables_version();

}  // namespace quorvane::url::detail::unicode
