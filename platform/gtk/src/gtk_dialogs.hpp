// Native file dialogs and desktop notifications on GTK.
#pragma once

#include <functional>
#include <string>

#include "quorvane/platform/backend.hpp"

namespace quorvane::platform::gtk {

// Shows a file chooser attached to no window; `done` runs on the main thread.
void run_file_dialog(const FileDialogRequest& request, std::function<void(FileDialogAnswer)> done);

// Sends a freedesktop notification over the session bus, showing `app_icon`
// (an icon name) unless the request names one; `done` runs on the main thread.
void send_notification(const std::string& app_name, const std::string& app_icon,
                       const NotificationRequest& request,
                       std::function<void(Result<>)> done);

}  // namespace quorvane::platform::gtk
