// Minisign public key and signature files, and signature verification:
// Ed25519 over the data itself ("Ed") or over its BLAKE2b-512 digest ("ED"),
// then the global signature over the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::minisign {

inline constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view different_key =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view verification_failed = "The signature verification failed";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<std::uint8_t, 2> algorithm{};  // "Ed" or "ED" for the ones that verify
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // after its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// A public key file: an untrusted comment line, then the base64 of 42 bytes
// ("E" and "d" or "D", key id, Ed25519 key). Fails with invalid_encoding.
std::expected<PublicKey, std::string> read_public_key(std::string_view file_text);

// A signature file: "untrusted comment: ..." line, base64 of 74 bytes,
// "trusted comment: ..." line, base64 of the 64-byte global signature. Lines
// end in "\n" or "\r\n"; only empty lines may follow. Fails with
// invalid_encoding.
std::expected<Signature, std::string> read_signature(std::string_view file_text);

// Checks, in order: the algorithm (unsupported_algorithm), the key id
// (different_key), the signature over the data, the global signature
// (verification_failed for either). The data is read in place, never copied.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);

}  // namespace quorvane::minisign
