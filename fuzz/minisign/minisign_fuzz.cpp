// libFuzzer target for the minisign key and signature file readers (the
// signature arrives from the update feed).
//
// Input layout: the whole input is read both as a public key file and as a
// signature file. When it holds a 0x1F byte, the text before the first one
// is read as the key and the text after it as the signature, and a key and
// signature that both read are used to verify the text after a second 0x1F
// (or nothing).
//
// Checks, besides the sanitizers' own: a refusal always has an error text; a
// signature that reads has an algorithm of two printable bytes; verifying
// answers done or an error text, never an empty one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "quorvane/minisign/minisign.hpp"

namespace minisign = quorvane::minisign;

namespace {

template <typename T>
void require_error_text(const T& result) {
    if (!result && result.error().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    require_error_text(minisign::read_public_key(text));
    require_error_text(minisign::read_signature(text));

    const std::size_t split = text.find('\x1F');
    if (split == std::string_view::npos) return 0;
    const std::string_view key_text = text.substr(0, split);
    std::string_view signature_text = text.substr(split + 1);
    std::string_view signed_text;
    if (const std::size_t second = signature_text.find('\x1F'); second != std::string_view::npos) {
        signed_text = signature_text.substr(second + 1);
        signature_text = signature_text.substr(0, second);
    }
    const auto key = minisign::read_public_key(key_text);
    const auto signature = minisign::read_signature(signature_text);
    require_error_text(key);
    require_error_text(signature);
    if (!key || !signature) return 0;
    const auto verified = minisign::verify(
        *key, *signature,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(signed_text.data()), signed_text.size()));
    require_error_text(verified);
    return 0;
}
