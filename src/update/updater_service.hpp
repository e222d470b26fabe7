// The updater service: its settings and the contract with the update host.
#pragma once

#include <expected>
#include <string>

#include "quorvane/support/result.hpp"
#include "shell/app.hpp"

namespace quorvane {

inline constexpr std::string_view insecure_endpoint_error =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Checks the updater settings when the service is registered: every feed
// address must be an https URL.
Result<void> check_updater_settings(const Configuration& config);

// The updater service as the application registers it: it checks the
// settings and offers pages no command (updates are driven by the shell alone).
Service updater_service();

}  // namespace quorvane
