// Renders the menu model as a GTK application menu bar with actions.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "gtk_ref.hpp"
#include "quorvane/platform/types.hpp"

namespace quorvane::platform::gtk {

// What the standard items do; the backend supplies it.
struct StandardActions {
    std::function<void(StandardItem)> activate;
};

// "CmdOrCtrl+," -> "<Primary>comma"; empty when the text is not understood.
std::string gtk_accelerator(const std::string& accelerator);

// Installs the actions on `application` and answers the menu bar model.
// Plain items call `on_item` with their id.
Ref<GMenuModel> install_menu(GtkApplication* application, const Menu& menu,
                             std::function<void(const std::string&)> on_item, StandardActions standard);

}  // namespace quorvane::platform::gtk
