// Dialogs known by a label of the core's: a progress window, or a message
// box that names one, can be found again while it is open (to update it,
// close it or bring it to the front).
#pragma once

#include <string>

#include <gtk/gtk.h>

namespace quorvane::platform::gtk {

// Names the toplevel `dialog` by `label` for as long as it lives.
void label_dialog(GtkWidget* dialog, const std::string& label);

// The open toplevel named `label`, or nullptr.
GtkWidget* find_dialog(const std::string& label);

}  // namespace quorvane::platform::gtk
