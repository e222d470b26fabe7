// Standard base64 (RFC 4648 alphabet with "+" and "/"), strict: padding is
// required where the length demands it, no line breaks or spaces, and the
// unused bits of the last symbol must be zero.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base64 {

// Errors, in the order they are looked for:
//   "Invalid symbol {byte value}, offset {position}."  a byte outside the
//       alphabet, or a symbol after padding (reported at the first "=")
//   "Invalid input length: {symbols}"   a lone symbol in the last group
//   "Invalid padding"                   missing, surplus or misplaced "="
//   "Invalid last symbol {byte value}, offset {position}."  non-zero unused bits
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

std::string encode(const std::uint8_t* data, std::size_t size);

}  // namespace quorvane::base64
