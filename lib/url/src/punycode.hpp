// Punycode (RFC 3492), the encoding behind "xn--" labels. Operates on the
// part after the "xn--" prefix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::url::detail {

// Nothing when `input` is not valid Punycode (bad digit, overflow, a
// non-basic code point before the last delimiter, or a decoded value that is
// not a Unicode scalar value).
std::optional<std::u32string> punycode_decode(std::string_view input);

// Nothing on arithmetic overflow (only for absurdly long labels) or when a
// code point is not a Unicode scalar value. Digits are lower case.
std::optional<std::string> punycode_encode(std::u32string_view input);

}  // namespace quorvane::url::detail
