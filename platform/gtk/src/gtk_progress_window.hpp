// Progress windows on GTK: a line of text, a bar and a "Cancel" button in a
// small window that belongs to its parent the way a message box does.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "quorvane/platform/backend.hpp"

namespace quorvane::platform::gtk {

// Shows the window, modal to `parent` when one is given; fails when a dialog
// of the request's label is open. `on_cancel` runs on the main thread when
// "Cancel" is pressed or the window is closed while the state is
// cancellable; only `close_progress_window` (or its parent's end) closes it.
Result<> open_progress_window(const ProgressWindowRequest& request, GtkWindow* parent, std::function<void()> on_cancel);
Result<> set_progress(const std::string& label, const ProgressState& state);
Result<> close_progress(const std::string& label);

// Brings the dialog of that label (a progress window or a labelled message
// box) to the front.
Result<> present_labelled_dialog(const std::string& label);

}  // namespace quorvane::platform::gtk
