// What a click on one of the page's notifications does: the main window comes
// to the front, and the page that created the notification hears the click
// on its notification object, as in a browser.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace quorvane {

// The event the notification page script listens for on `window`; its detail
// is the key the script gave the notification when creating it.
inline constexpr const char* notification_click_event = "quorvane:notification-click";

// The script that delivers the click to the notification with `key` in the
// page shown now (a page loaded since knows no such key and ignores it).
std::string notification_click_script(const std::string& key);

// The notification's click handler for the backend: brings the main window
// forward, then delivers the click to the page in `window` when the page
// gave the notification a key.
std::function<void()> on_notification_click(const AppHandle& app, std::string window, std::optional<std::string> key);

}  // namespace quorvane
