#include "unicode.hpp"

#include <algorithm>
#include <span>

#include "identifier_tables.hpp"

namespace quorvane::urlpattern::detail {
namespace {

// Decodes one sequence at `pos`; answers the code point and its length, or
// length 0 when the bytes there are not well-formed UTF-8.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

Decoded decode_one(std::string_view in, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    if (pos + length > in.size()) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, length};
}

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
        const Decoded d = decode_one(input, pos);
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
        const Decoded d = decode_one(input, pos);
        if (d.length == 0) {
            out.push_back(U'\uFFFD');
            ++pos;
        } else {
            out.push_back(d.code_point);
            pos += d.length;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view input) {
    std::string out;
    out.reserve(input.size());
    for (const char32_t c : input) append_utf8(out, c);
    return out;
}

bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == U'$' || c == U'_') return true;
    if (first) return in_ranges(kIdStart, c);
    return c == 0x200C || c == 0x200D || in_ranges(kIdContinue, c);
}

}  // namespace quorvane::urlpattern::detail
