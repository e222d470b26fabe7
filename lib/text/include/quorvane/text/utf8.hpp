// UTF-8 as the Unicode Standard defines it well-formed: no overlong forms, no
// surrogates, nothing above U+10FFFF. The one decoder every part of the
// project uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::text {

// One decoded sequence: its code point and length in bytes. A length of 0
// means the bytes at that position are not well-formed UTF-8.
struct Utf8Sequence {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// Decodes the sequence that starts at `bytes[position]`.
Utf8Sequence decode_utf8_at(std::string_view bytes, std::size_t position);

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every byte that starts no well-formed sequence replaced by
// U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quorvane::text
