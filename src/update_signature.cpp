#include "update_signature.hpp"

#include "quorvane/minisign/base64.hpp"
#include "quorvane/minisign/minisign.hpp"
#include "text.hpp"

namespace quorvane {
namespace {

// Length of the UTF-8 sequence that starts at text[i] (0 when malformed).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    }
    return length;
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// The text that a base64 setting or manifest field stands for.
std::expected<std::string, std::string> decode_text(std::string_view value) {
    auto bytes = base64::decode(value);
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    if (!is_utf8(text)) {
        return std::unexpected(concat(
            "failed to decode the signature `", value,
            "`: its base64 value does not decode to text. Please check that it is valid base64: the signature must "
            "be the contents of the signature file produced by the release tool, as a string"));
    }
    return text;
}

}  // namespace

std::expected<void, std::string> verify_update_package(std::string_view pubkey, std::string_view signature,
                                                       std::span<const std::uint8_t> package) {
    auto key_text = decode_text(pubkey);
    if (!key_text) return std::unexpected(key_text.error());
    auto key = minisign::read_public_key(*key_text);
    if (!key) return std::unexpected(key.error());
    auto signature_text = decode_text(signature);
    if (!signature_text) return std::unexpected(signature_text.error());
    auto parsed = minisign::read_signature(*signature_text);
    if (!parsed) return std::unexpected(parsed.error());
    return minisign::verify(*key, *parsed, package);
}

}  // namespace quorvane
