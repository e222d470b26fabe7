// The desktop's light or dark preference from the settings portal
// (org.freedesktop.appearance color-scheme: 0 no preference, 1 dark,
// 2 light), followed without ever blocking the main thread: the bus, the
// first read and the change signal all arrive as main-loop callbacks, so a
// slow or silent portal delays nothing, and the window starts from the GTK
// theme's answer until the portal's comes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <gio/gio.h>

#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {

class PortalColourScheme {
public:
    // Called on the main thread with the portal's value each time it is
    // read or changes (nothing when the value is not a number). Not called
    // at all without a session bus or a portal.
    using Listener = std::function<void(std::optional<std::uint32_t> scheme)>;

    // Starts connecting at once; the answers come on later turns of the
    // thread-default main loop.
    explicit PortalColourScheme(Listener listener);
    ~PortalColourScheme();
    PortalColourScheme(const PortalColourScheme&) = delete;
    PortalColourScheme& operator=(const PortalColourScheme&) = delete;

    // The number inside the portal's value, which it wraps in one or two
    // variants depending on its age.
    static std::optional<std::uint32_t> unwrap(GVariant* value);

private:
    void on_bus(GDBusConnection* bus);
    void on_read(GVariant* reply);
    void on_signal(GVariant* parameters);

    Listener listener_;
    Ref<GCancellable> cancellable_;
    Ref<GDBusConnection> bus_;
    unsigned subscription_ = 0;
};

}  // namespace quorvane::platform::gtk
