// The updater service: its settings and the contract with the update host.
#pragma once

#include <expected>
#include <string>

#include "configuration.hpp"

namespace quorvane {

inline constexpr std::string_view insecure_endpoint_error =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Checks the updater settings when the service is registered: every feed
// address must be an https URL.
std::expected<void, std::string> check_updater_settings(const Configuration& config);

}  // namespace quorvane
