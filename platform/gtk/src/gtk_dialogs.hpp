// Native file dialogs on GTK.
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

}  // namespace quorvane::platform::gtk
