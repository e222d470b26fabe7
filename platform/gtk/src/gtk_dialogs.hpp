// Native file dialogs and desktop notifications on GTK.
#pragma once

#include <string>
#include "quorvane/support/unique_function.hpp"

#include <gtk/gtk.h>

#include "quorvane/platform/backend.hpp"

namespace quorvane::platform::gtk {

// Shows a file chooser, modal to `parent` when one is given (otherwise
// attached to no window); `done` runs once, on the main thread.
void run_file_dialog(const FileDialogRequest& request, GtkWindow* parent,
                     quorvane::UniqueFunction<void(FileDialogAnswer)> done);

// Sends a freedesktop notification over the session bus, showing `app_icon`
// (an icon name) unless the request names one; `done` runs once, on the main
// thread.
void send_notification(const std::string& app_name, const std::string& app_icon, const NotificationRequest& request,
                       quorvane::UniqueFunction<void(Result<>)> done);

}  // namespace quorvane::platform::gtk
