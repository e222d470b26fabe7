// Bringing the main window to the front when the user asks for the
// application again: by launching it a second time, or by clicking one of its
// notifications.
#pragma once

#include "shell/app.hpp"

namespace quorvane {

// Presents the main window; when it has been closed (the report window may
// still be open), opens it again from the configuration, as at start-up,
// following the appearance. Failures go to standard error. Main thread only.
void bring_main_window_forward(const AppHandle& app);

}  // namespace quorvane
