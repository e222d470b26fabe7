/*
 * Upper-cases text one code point at a time: each well-formed UTF-8 sequence is decoded, looked up
 * in a table of ranges and encoded again, so the result can differ in length from the input.
 */
#include "quorvane/text/upper_case.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "quorvane/text/utf8.hpp"

namespace quorvane::text {
namespace {

// Every code point from `first` to `last` maps to itself plus `delta`.
struct UpperRange {
    char32_t first;
    char32_t last;
    std::int32_t delta;
};

constexpr UpperRange upper_ranges[] = {
#include "generated/upper_case_table.inc"
};

}  // namespace

char32_t upper_case(char32_t code_point) {
    // The search needs the ranges sorted by `first` and not overlapping: it finds the first range
    // that starts beyond the code point, so only the one before it can contain it.
    const auto* after = std::upper_bound(std::begin(upper_ranges), std::end(upper_ranges), code_point,
                                         [](char32_t c, const UpperRange& range) { return c < range.first; });
    if (after == std::begin(upper_ranges)) return code_point;
    const UpperRange& range = *std::prev(after);
    if (code_point > range.last) return code_point;
    return static_cast<char32_t>(static_cast<std::int32_t>(code_point) + range.delta);
}

std::string upper_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const Utf8Sequence sequence = decode_utf8_at(text, position);
        if (sequence.length == 0) {
            // Stepping by the length of 0 would loop forever.
            out += text[position++];
            continue;
        }
        append_utf8(out, upper_case(sequence.code_point));
        position += sequence.length;
    }
    return out;
}

}  // namespace quorvane::text
