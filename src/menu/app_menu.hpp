// The application menu bar and the actions of the application's own items.
#pragma once

#include <expected>
#include <string>

#include "quorvane/platform/types.hpp"
#include "quorvane/support/result.hpp"
#include "shell/app.hpp"
#include "update/update_runs.hpp"

namespace quorvane {

// The platform's standard menu: application, File, Edit, View, Window, Help.
platform::Menu standard_menu(const std::string& product_name);

// The standard menu with About details and Settings… / Check for Updates….
Result<platform::Menu> build_app_menu(const AppHandle& app);

// Settings… navigates the main window; Check for Updates… starts an update
// run unless one is under way (update_runs.hpp), whose dialog then comes to
// the front instead.
void on_menu_event(const AppHandle& app, const std::string& item_id, UpdateRuns& update_runs);

// The menu's activation handler: `on_menu_event` with the update runs it
// owns for the life of the application.
MenuEventHandler app_menu_handler();

// Moves the hosted page in the main window to `path` through its history
// router; failures are written to standard error.
void navigate_main_window(const AppHandle& app, const std::string& path);

// The script that `navigate_main_window` evaluates.
std::string navigation_script(const std::string& path);

}  // namespace quorvane
