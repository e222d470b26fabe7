#include "normalize.hpp"

#include <algorithm>

#include "unicode_properties.hpp"

namespace quorvane::url::detail {
namespace {

using unicode::NfcQuickCheck;

// Hangul syllables decompose and compose by arithmetic (Unicode section 3.12).
constexpr char32_t hangul_s_base = 0xAC00;
constexpr char32_t hangul_l_base = 0x1100;
constexpr char32_t hangul_v_base = 0x1161;
constexpr char32_t hangul_t_base = 0x11A7;
constexpr char32_t hangul_l_count = 19;
constexpr char32_t hangul_v_count = 21;
constexpr char32_t hangul_t_count = 28;
constexpr char32_t hangul_n_count = hangul_v_count * hangul_t_count;
constexpr char32_t hangul_s_count = hangul_l_count * hangul_n_count;

bool is_hangul_syllable(char32_t c) { return c >= hangul_s_base && c < hangul_s_base + hangul_s_count; }

std::uint8_t combining_class(char32_t c) { return unicode::properties(c).combining_class; }

// The NFC quick check of UAX #15: yes, no, or maybe (normalising decides).
NfcQuickCheck quick_check(std::u32string_view text) {
    std::uint8_t last_class = 0;
    NfcQuickCheck answer = NfcQuickCheck::yes;
    for (char32_t c : text) {
        if (c < 0x80) {  // ASCII neither combines nor fails the check
            last_class = 0;
            continue;
        }
        const auto& props = unicode::properties(c);
        if (props.combining_class != 0 && last_class > props.combining_class) return NfcQuickCheck::no;
        if (props.nfc_quick_check == NfcQuickCheck::no) return NfcQuickCheck::no;
        if (props.nfc_quick_check == NfcQuickCheck::maybe) answer = NfcQuickCheck::maybe;
        last_class = props.combining_class;
    }
    return answer;
}

void append_decomposed(std::u32string& out, char32_t c) {
    if (is_hangul_syllable(c)) {
        const char32_t index = c - hangul_s_base;
        out.push_back(hangul_l_base + index / hangul_n_count);
        out.push_back(hangul_v_base + (index % hangul_n_count) / hangul_t_count);
        if (const char32_t t = index % hangul_t_count; t != 0) out.push_back(hangul_t_base + t);
        return;
    }
    const std::u32string_view decomposition = unicode::canonical_decomposition(c);
    if (decomposition.empty()) {
        out.push_back(c);
    } else {
        out.append(decomposition);
    }
}

// Canonical ordering: each run of non-starters sorted, stably, by combining
// class.
void reorder_marks(std::u32string& text) {
    const auto is_starter = [](char32_t c) { return combining_class(c) == 0; };
    auto run_start = text.begin();
    while (run_start != text.end()) {
        run_start = std::find_if_not(run_start, text.end(), is_starter);
        const auto run_end = std::find_if(run_start, text.end(), is_starter);
        std::stable_sort(run_start, run_end,
                         [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
        run_start = run_end;
    }
}

char32_t compose_pair(char32_t first, char32_t second) {
    if (first >= hangul_l_base && first < hangul_l_base + hangul_l_count && second >= hangul_v_base &&
        second < hangul_v_base + hangul_v_count) {
        return hangul_s_base + ((first - hangul_l_base) * hangul_v_count + (second - hangul_v_base)) * hangul_t_count;
    }
    if (is_hangul_syllable(first) && (first - hangul_s_base) % hangul_t_count == 0 && second > hangul_t_base &&
        second < hangul_t_base + hangul_t_count) {
        return first + (second - hangul_t_base);
    }
    return unicode::canonical_composition(first, second);
}

// Canonical composition: each code point that is not blocked from the last
// starter (nothing between them, or everything between of a lower, non-zero
// combining class) and forms a primary composite with it joins it.
void compose(std::u32string& text) {
    std::size_t out = 0;
    std::size_t starter = std::u32string::npos;
    std::uint8_t last_class = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        const std::uint8_t c_class = combining_class(c);
        if (starter != std::u32string::npos) {
            const bool adjacent = out == starter + 1;
            if (adjacent || (last_class != 0 && last_class < c_class)) {
                if (const char32_t composite = compose_pair(text[starter], c); composite != 0) {
                    text[starter] = composite;
                    continue;
                }
            }
        }
        if (c_class == 0) starter = out;
        last_class = c_class;
        text[out++] = c;
    }
    text.resize(out);
}

}  // namespace

bool is_nfc(std::u32string_view text) {
    switch (quick_check(text)) {
        case NfcQuickCheck::yes:
            return true;
        case NfcQuickCheck::no:
            return false;
        case NfcQuickCheck::maybe:
            break;
    }
    std::u32string normalized(text);
    normalize_to_nfc(normalized);
    return normalized == text;
}

void normalize_to_nfc(std::u32string& text) {
    if (quick_check(text) == NfcQuickCheck::yes) return;
    std::u32string decomposed;
    decomposed.reserve(text.size() + text.size() / 2);
    for (char32_t c : text) append_decomposed(decomposed, c);
    reorder_marks(decomposed);
    compose(decomposed);
    text = std::move(decomposed);
}

}  // namespace quorvane::url::detail
