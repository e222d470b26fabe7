// The failure texts the parser hands out. Every failure of the basic URL
// parser and the host parser maps to one of these.
#pragma once

#include <string_view>

namespace quorvane::url::errors {

inline constexpr std::string_view empty_host = "empty host";
inline constexpr std::string_view invalid_idn = "invalid international domain name";
inline constexpr std::string_view invalid_port = "invalid port number";
inline constexpr std::string_view invalid_ipv4 = "invalid IPv4 address";
inline constexpr std::string_view invalid_ipv6 = "invalid IPv6 address";
inline constexpr std::string_view invalid_domain_char = "invalid domain character";
inline constexpr std::string_view no_base = "relative URL without a base";
inline constexpr std::string_view opaque_base = "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view too_long = "URLs more than 4 GB are not supported";
// Only reachable through the setters (state overrides), which report a bool.
inline constexpr std::string_view invalid_scheme = "invalid scheme";
inline constexpr std::string_view value_not_applied = "value not applied";

}  // namespace quorvane::url::errors
