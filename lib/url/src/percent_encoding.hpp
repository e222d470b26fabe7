// Percent-encode sets, percent-encoding and percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::url::detail {

enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

// Whether the byte must be percent-encoded in `set`. Bytes 0x80 and above
// (the UTF-8 form of every non-ASCII code point) are in every set.
bool in_encode_set(unsigned char byte, EncodeSet set);

// UTF-8 percent-encodes `utf8` (already UTF-8) using `set` and appends it.
void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set);
std::string percent_encode(std::string_view utf8, EncodeSet set);

// Percent-decodes a byte sequence: "%" followed by two hex digits becomes the
// byte; anything else is kept as is.
std::string percent_decode(std::string_view input);

}  // namespace quorvane::url::detail
