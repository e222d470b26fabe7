// Message boxes on GTK.
#pragma once

#include "quorvane/support/unique_function.hpp"

#include <gtk/gtk.h>

#include "quorvane/platform/backend.hpp"

namespace quorvane::platform::gtk {

// Shows an informational message box, modal to `parent` when one is given
// (otherwise attached to no window); `done` runs once, on the main thread,
// with true only when the accept button was pressed.
void run_message_dialog(const MessageDialogRequest& request, GtkWindow* parent,
                        quorvane::UniqueFunction<void(Result<bool>)> done);

}  // namespace quorvane::platform::gtk
