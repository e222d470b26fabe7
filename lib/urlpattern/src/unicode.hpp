// Code point helpers: UTF-8 conversion and the identifier classes used for
// group names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include "expected.hpp"

namespace quorvane::urlpattern::detail {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Strict decoding: overlong forms, surrogates and truncated sequences are
// errors ("invalid UTF-8 at byte N").
expected<std::u32string, std::string> decode_utf8(std::string_view input);

// Lenient decoding for match inputs: every ill-formed sequence becomes U+FFFD.
std::u32string decode_utf8_lossy(std::string_view input);

std::string encode_utf8(std::u32string_view input);

// A code point that may start (first = true) or continue a group name:
// ID_Start plus "$" and "_", or ID_Continue plus "$", ZWNJ and ZWJ.
bool is_valid_name_code_point(char32_t code_point, bool first);

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
inline char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 0x20 : c; }

}  // namespace quorvane::urlpattern::detail
