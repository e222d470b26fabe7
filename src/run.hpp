// The composition root: what the application registers with the window shell.
#pragma once

#include <string>

#include "quorvane/platform/backend.hpp"
#include "startup.hpp"

namespace quorvane {

// The application's registrations, in order: menu builder, updater service,
// menu-event handler, file-dialog service, notification service, setup hook,
// page command table, then the materialised configuration.
Builder application_builder();

// "<product name> <version>", what `--version` prints.
std::string version_line();

// Builds and runs the application on `backend`; returns the event loop's exit
// status. Building failures are fatal. `handover`: the restart after an
// update started this process (RestartHandover::take).
int run(platform::Backend& backend, std::optional<RestartHandover> handover = std::nullopt);

}  // namespace quorvane
