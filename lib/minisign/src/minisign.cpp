#include "quorvane/minisign/minisign.hpp"

#include <algorithm>
#include <vector>

#include <sodium.h>

#include "quorvane/minisign/base64.hpp"

namespace quorvane::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Splits into lines at "\n", dropping one "\r" before it; a final line break
// ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The base64 line decoded to exactly `size` bytes, or nothing.
template <std::size_t size>
bool decode_exact(std::string_view line, std::array<std::uint8_t, size>& out) {
    auto bytes = base64::decode(line);
    if (!bytes || bytes->size() != size) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

bool ed25519_verify(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 32>& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace

std::expected<PublicKey, std::string> read_public_key(std::string_view file_text) {
    auto lines = split_lines(file_text);
    if (lines.size() < 2) return fail(invalid_encoding);
    if (std::any_of(lines.begin() + 2, lines.end(), [](std::string_view l) { return !l.empty(); })) {
        return fail(invalid_encoding);
    }
    std::array<std::uint8_t, 42> bytes{};
    if (!decode_exact(lines[1], bytes)) return fail(invalid_encoding);
    if (bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D')) return fail(invalid_encoding);
    PublicKey key;
    std::copy_n(bytes.begin(), 2, key.algorithm.begin());
    std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes.begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<Signature, std::string> read_signature(std::string_view file_text) {
    auto lines = split_lines(file_text);
    if (lines.size() < 4) return fail(invalid_encoding);
    if (std::any_of(lines.begin() + 4, lines.end(), [](std::string_view l) { return !l.empty(); })) {
        return fail(invalid_encoding);
    }
    if (!lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return fail(invalid_encoding);
    }
    std::array<std::uint8_t, 74> bytes{};
    Signature signature;
    if (!decode_exact(lines[1], bytes) || !decode_exact(lines[3], signature.global_signature)) {
        return fail(invalid_encoding);
    }
    std::copy_n(bytes.begin(), 2, signature.algorithm.begin());
    std::copy_n(bytes.begin() + 2, 8, signature.key_id.begin());
    std::copy_n(bytes.begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    return signature;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
    const bool prehashed = signature.algorithm == std::array<std::uint8_t, 2>{'E', 'D'};
    if (!prehashed && signature.algorithm != std::array<std::uint8_t, 2>{'E', 'd'}) {
        return fail(unsupported_algorithm);
    }
    if (signature.key_id != key.key_id) return fail(different_key);
    // Safe to call from any thread and any number of times.
    if (sodium_init() < 0) return fail(verification_failed);

    std::span<const std::uint8_t, 64> sig(signature.signature);
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        if (!ed25519_verify(sig, digest, key.key)) return fail(verification_failed);
    } else if (!ed25519_verify(sig, data, key.key)) {
        return fail(verification_failed);
    }

    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(std::span<const std::uint8_t, 64>(signature.global_signature), global_message, key.key)) {
        return fail(verification_failed);
    }
    return {};
}

}  // namespace quorvane::minisign
