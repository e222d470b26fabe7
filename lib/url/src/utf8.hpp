// UTF-8 decoding and encoding of code point strings.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::url::detail {

// Decodes UTF-8 as the Encoding Standard's UTF-8 decoder does: every maximal
// invalid subsequence (stray continuation byte, truncated or overlong
// sequence, surrogate, value above U+10FFFF) becomes one U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

}  // namespace quorvane::url::detail
