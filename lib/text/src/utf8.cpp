/*
 * Decodes, checks, repairs and writes UTF-8. The rules for what is well-formed stand only in the
 * decoder; the checker and the repairer walk the bytes by the lengths it returns and treat a
 * length of 0 as malformed, never as a step. The encoder is its inverse but applies none of those
 * rules.
 */
#include "quorvane/text/utf8.hpp"

namespace quorvane::text {

Utf8Sequence decode_utf8_at(std::string_view bytes, std::size_t position) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[position + i]); };
    // `position` is not checked, so the caller must pass one below `bytes.size()`.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code_point = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of code points below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {};
    }
    // Tested before any later byte is read, so a sequence cut off by the end of the text counts as
    // malformed.
    if (bytes.size() - position < length) return {};
    if (byte(1) < low || byte(1) > high) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        // Each continuation byte adds six bits: for C3 9F the lead leaves 3, and (3 << 6) | 0x1F
        // gives 0xDF.
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return {code_point, length};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t position = 0; position < bytes.size();) {
        const std::size_t length = decode_utf8_at(bytes, position).length;
        if (length == 0) return false;
        position += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t position = 0; position < bytes.size();) {
        const std::size_t length = decode_utf8_at(bytes, position).length;
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so E2 82 41 becomes two U+FFFD and then "A".
            ++position;
        } else {
            out.append(bytes.substr(position, length));
            position += length;
        }
    }
    return out;
}

// Surrogates and values above U+10FFFF are encoded without complaint, so the caller must rule them
// out.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace quorvane::text
