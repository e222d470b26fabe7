/*
 * Checks a package against a public key and a signature, both given as base64 of text, and hands
 * back the signature's trusted comment. Each stage needs the one before it: decode, parse, then
 * verify over the package bytes, with the first error passed on. The key is handled before the
 * signature, so a bad key is reported first.
 */
#include "install/update_signature.hpp"

#include "quorvane/minisign/base64.hpp"
#include "quorvane/minisign/minisign.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"
#include "quorvane/text/utf8.hpp"

namespace quorvane {
namespace {

// The text that a base64 setting or manifest field stands for.
Result<std::string> decode_text(std::string_view value) {
    auto bytes = base64::decode(value);
    if (!bytes) return propagate(bytes);
    std::string decoded(bytes->begin(), bytes->end());
    if (!text::is_valid_utf8(decoded)) {
        return fail(concat(
            "failed to decode the signature `", value,
            "`: its base64 value does not decode to text. Please check that it is valid base64: the signature must "
            "be the contents of the signature file produced by the release tool, as a string"));
    }
    return decoded;
}

}  // namespace

Result<std::string> verify_update_package(std::string_view pubkey, std::string_view signature,
                                          std::span<const std::uint8_t> package) {
    auto key_text = decode_text(pubkey);
    if (!key_text) return propagate(key_text);
    auto key = minisign::read_public_key(*key_text);
    if (!key) return propagate(key);
    auto signature_text = decode_text(signature);
    if (!signature_text) return propagate(signature_text);
    auto parsed = minisign::read_signature(*signature_text);
    if (!parsed) return propagate(parsed);
    auto verified = minisign::verify(*key, *parsed, package);
    if (!verified) return propagate(verified);
    // Reached only once verify has succeeded, so a caller never gets the comment of a signature
    // that failed.
    return std::move(parsed->trusted_comment);
}

}  // namespace quorvane
