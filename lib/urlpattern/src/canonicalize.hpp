// Canonicalising component values the way the URL parser would store them,
// by running them through a throwaway URL ("https://dummy.invalid/").
// Used both for the fixed text of patterns and for dictionary inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include "expected.hpp"

namespace quorvane::urlpattern::detail {

using Canonical = expected<std::string, std::string>;

Canonical canonicalize_protocol(std::string_view value);
Canonical canonicalize_username(std::string_view value);
Canonical canonicalize_password(std::string_view value);
// `protocol`, when given and not empty, decides between domain and opaque host rules.
Canonical canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol = std::nullopt);
Canonical canonicalize_ipv6_hostname(std::string_view value);
// `protocol`, when given and not empty, decides which port is the default one.
Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol = std::nullopt);
Canonical canonicalize_pathname(std::string_view value);
Canonical canonicalize_opaque_pathname(std::string_view value);
Canonical canonicalize_search(std::string_view value);
Canonical canonicalize_hash(std::string_view value);

}  // namespace quorvane::urlpattern::detail
