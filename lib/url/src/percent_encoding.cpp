/*
 * Percent-encodes and decodes bytes. The encoders look at one byte at a time and ask in_encode_set
 * whether it may stand as it is, so UTF-8 text needs no decoding first; the decoder is independent
 * of the sets.
 */
#include "percent_encoding.hpp"

#include <string_view>

namespace quorvane::url::detail {
namespace {

bool contains(std::string_view set, unsigned char byte) {
    return set.find(static_cast<char>(byte)) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Controls, DEL and non-ASCII bytes are settled first, so the strings below list printable ASCII
// alone. "%" appears just in the component and form sets; with the others, escapes already in the
// text pass through unchanged.
bool in_encode_set(unsigned char byte, EncodeSet set) {
    // Each set is a superset of the one it is built from.
    if (byte < 0x20 || byte > 0x7E) return true;
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return contains(" \"<>`", byte);
        case EncodeSet::query:
            return contains(" \"#<>", byte);
        case EncodeSet::special_query:
            return contains(" \"#<>'", byte);
        case EncodeSet::path:
            return contains(" \"#<>?^`{}", byte);
        case EncodeSet::userinfo:
            return contains(" \"#<>?`{}/:;=@[\\]^|", byte);
        case EncodeSet::component:
            return contains(" \"#<>?`{}/:;=@[\\]^|$%&+,", byte);
        case EncodeSet::form_urlencoded:
            return contains(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~", byte);
    }
    return true;
}

void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_encode_set(byte, set)) {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
}

std::string percent_encode(std::string_view utf8, EncodeSet set) {
    std::string out;
    out.reserve(utf8.size());
    append_percent_encoded(out, utf8, set);
    return out;
}

// Decodes in a single pass: "%2541" becomes "%41", not "A". A "%" without two hex digits after it
// is copied literally, so "%zz" and a trailing "%4" survive. The result may be invalid UTF-8.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            const int high = hex_value(input[i + 1]);
            const int low = hex_value(input[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(input[i]);
    }
    return out;
}

}  // namespace quorvane::url::detail
