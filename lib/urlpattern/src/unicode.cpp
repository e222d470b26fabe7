/*
 * Converts between UTF-8 and code points, and classifies code points for group names by binary
 * search in range tables. The two decoders share one loop and differ in how they take a zero
 * length from decode_utf8_at(): the strict one stops and reports the byte offset, the lossy one
 * writes U+FFFD and goes on.
 */
#include "unicode.hpp"

#include <algorithm>
#include <span>

#include "identifier_tables.hpp"
#include "quorvane/text/utf8.hpp"

namespace quorvane::urlpattern::detail {
namespace {

// Needs ranges sorted and not overlapping, so that the last range starting at or before c is the
// sole candidate. With a-f and p-z, "h" picks a-f and fails on its last.
bool in_ranges(std::span<const CodePointRange> ranges, char32_t c) {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                     [](char32_t value, const CodePointRange& r) { return value < r.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

}  // namespace

expected<std::u32string, std::string> decode_utf8(std::string_view input) {
    std::u32string out;
    out.reserve(input.size());
    for (std::size_t pos = 0; pos < input.size();) {
        const text::Utf8Sequence d = text::decode_utf8_at(input, pos);
        if (d.length == 0) return unexpected("invalid UTF-8 at byte " + std::to_string(pos));
        out.push_back(d.code_point);
        pos += d.length;
    }
    return out;
}

std::u32string decode_utf8_lossy(std::string_view input) {
    std::u32string out;
    out.reserve(input.size());
    for (std::size_t pos = 0; pos < input.size();) {
        const text::Utf8Sequence d = text::decode_utf8_at(input, pos);
        if (d.length == 0) {
            out.push_back(U'\uFFFD');
            // Steps over one byte, since adding the zero length would loop forever.
            ++pos;
        } else {
            out.push_back(d.code_point);
            pos += d.length;
        }
    }
    return out;
}

std::string encode_utf8(std::u32string_view input) {
    std::string out;
    out.reserve(input.size());
    for (const char32_t c : input) text::append_utf8(out, c);
    return out;
}

bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == U'$' || c == U'_') return true;
    if (first) return in_ranges(kIdStart, c);
    return c == 0x200C || c == 0x200D || in_ranges(kIdContinue, c);
}

}  // namespace quorvane::urlpattern::detail
