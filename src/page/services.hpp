// The services that pages reach as "plugin:<service>|<command>".
#pragma once

#include "shell/app.hpp"

namespace quorvane {

// Registered by the application.
Service dialog_service();
Service notification_service();

// The window shell's own services, always present.
Service window_service();
Service webview_service();

}  // namespace quorvane
