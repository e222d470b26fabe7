// Desktop notifications on GTK: the freedesktop notification server on the
// session bus, with a default action for notifications the core wants to
// hear clicks on.
#pragma once

#include <memory>
#include <string>

#include "quorvane/platform/backend.hpp"
#include "quorvane/support/unique_function.hpp"

namespace quorvane::platform::gtk {

class Notifications {
public:
    // Notifications carry `app_name` and show `icon_name` (an icon theme
    // name) unless a request names an icon of its own.
    Notifications(std::string app_name, std::string icon_name);
    ~Notifications();
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    // Sends the notification; `done` runs once, on the main thread. A
    // request with `on_click` gets the default action, and `on_click` runs
    // on the main thread whenever the server reports it invoked, until the
    // server reports the notification closed. Main thread only.
    void send(const NotificationRequest& request, quorvane::UniqueFunction<void(Result<>)> done);

    struct Clicks;

private:
    std::string app_name_;
    std::string icon_name_;
    std::shared_ptr<Clicks> clicks_;
};

}  // namespace quorvane::platform::gtk
