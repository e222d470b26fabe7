// What the privileged helpers read and how they check it: the package's
// signature (base64 of its minisign signature file, as the feed gives it) on
// one line, then the package, on standard input, into memory once; verified
// against what the helper was built to trust.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/release_statement.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

// A signature file with a long trusted comment, in base64, fits many times.
inline constexpr std::size_t longest_signature_line = 16 * 1024;

// Reads standard input (a pipe, a socket or a plain file, nothing else) to
// its end, up to a signature line and the largest package.
Result<std::vector<std::uint8_t>> read_helper_input();

// The signature line and the package after it.
struct HelperInput {
    std::string signature;
    std::span<const std::uint8_t> package;
};

Result<HelperInput> split_helper_input(const std::vector<std::uint8_t>& bytes);

// What a helper was built with: the update key it trusts, the product and
// the version of the package it ships in.
struct HelperTrust {
    std::string_view public_key;
    std::string_view product;
    std::string_view own_version;
};

// Verifies the package against the key and reads its release statement,
// which must name the product, this system and architecture with
// `package_kind` (none: any kind) and a version newer than the helper's own.
Result<ReleaseStatement> verify_helper_package(const HelperInput& input, const HelperTrust& trust,
                                               std::optional<std::string> package_kind);

}  // namespace quorvane
