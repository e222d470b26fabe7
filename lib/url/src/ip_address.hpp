// IPv4 and IPv6 address parsing and serialisation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/url/expected.hpp"

namespace quorvane::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The ends-in-a-number checker: whether the host's last label (ignoring one
// trailing dot) is a decimal number or a "0x" hex number, so that the host
// must be read as an IPv4 address.
bool ends_in_a_number(std::string_view domain);

// The IPv4 parser: one to four dot-separated numbers, each decimal, octal
// (leading "0") or hex ("0x"); the last number fills the remaining bytes.
expected<std::uint32_t, std::string> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// The IPv6 parser for the text between the brackets, with "::" compression
// and an embedded dotted IPv4 tail.
expected<Ipv6Address, std::string> parse_ipv6(std::string_view input);
// Lower-case hex pieces, the first longest run of two or more zero pieces
// compressed to "::". No brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace quorvane::url::detail
