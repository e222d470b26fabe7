// The web process sandbox. WebKit runs each web process, the engine that runs
// the hosted site's scripts and every frame inside it, under bubblewrap: its
// own mount, PID and network namespaces, a file system of the system's
// read-only parts and the folders it is given, and the session bus only
// through xdg-dbus-proxy. WebKit cannot recover when the sandbox fails to
// launch, so whether it can start here is found out first, by starting
// bubblewrap as WebKit would.
//
// Where it cannot start (no user namespaces: some containers, some
// distributions' restrictions), pages run unconfined only when the user or
// administrator set QUORVANE_WEB_SANDBOX=if-available; otherwise the shell
// shows why and does not start.
#pragma once

#include <optional>
#include <string>

#include <gio/gio.h>

#include "gtk_ref.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane::platform::gtk {

inline constexpr const char* sandbox_setting = "QUORVANE_WEB_SANDBOX";
inline constexpr const char* sandbox_if_available = "if-available";

// Whether the sandbox can start on this system, found out by starting
// bubblewrap as WebKit would. `start` starts it and returns at once, so that
// the check runs beside the rest of the start-up; `unavailable` waits for it.
class SandboxProbe {
public:
    static SandboxProbe start();
    // Why the sandbox cannot start here; nothing when it can.
    std::optional<std::string> unavailable();

private:
    std::optional<std::string> cause_;  // why it cannot start, once known
    Ref<GSubprocess> process_;
};

// The Wayland display's socket when WAYLAND_DISPLAY names it by its full
// path: WebKit lets the sandbox reach the display only by a name inside
// XDG_RUNTIME_DIR, and a web process that cannot reach it ends at once.
std::optional<std::string> wayland_socket_by_path();

// Whether web processes run confined: true when the sandbox can start;
// false, with one line on standard error, when it cannot and the setting
// allows running without it. Fails with one self-describing text, after
// showing it to the user in a message box, when it cannot and the setting
// does not allow that. `product` names the application in the box.
Result<bool> choose_sandbox(const std::string& product, SandboxProbe& probe);

}  // namespace quorvane::platform::gtk
