// What the privileged helpers read: the package's signature (base64 of its
// minisign signature file, as the feed gives it) on one line, then the
// package, on standard input, into memory once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

}  // namespace quorvane
