// The webview window shell as the application core sees it. A backend (GTK and
// WebKitGTK on Linux, an in-process recorder for tests, Cocoa and WKWebView on
// macOS later) implements this interface; the core never sees a toolkit type.
//
// Threading: `run` owns the calling thread as the main thread. Every other
// member is called on the main thread, except `post`, which any thread may call
// to have a job run there.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane/platform/menu.hpp"
#include "quorvane/platform/types.hpp"

namespace quorvane::platform {

template <typename T = void>
using Result = std::expected<T, std::string>;

// A raster of 4 bytes a pixel (red, green, blue, alpha), rows from the top.
struct Icon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A certificate that this build accepts for one host in addition to the
// system's trust store (development and test builds only).
struct PinnedCertificate {
    std::string host;  // host name without port
    std::string pem;
};

using MenuHandler = std::function<void(const std::string& item_id)>;
using WindowEventListener = std::function<void(const WindowEvent&)>;

// What the backend needs from the application before its event loop starts.
struct AppSetup {
    std::string identifier;    // reverse-DNS application identifier
    std::string product_name;
    Icon default_icon;
    Menu menu;
    MenuHandler on_menu;
    std::optional<PinnedCertificate> pinned_certificate;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Applies the application setup (menu bar, icon, certificates). Called
    // once, before `run`.
    virtual Result<> prepare(const AppSetup& setup) = 0;

    // Runs the event loop on the calling thread. `on_ready` runs once on the
    // main thread when the loop is ready. Returns the loop's exit status.
    virtual int run(std::function<void()> on_ready) = 0;

    // Runs `job` on the main thread soon; callable from any thread.
    virtual void post(std::function<void()> job) = 0;

    // Ends the event loop with `status`.
    virtual void quit(int status) = 0;

    // Windows, keyed by label.
    virtual Result<> create_window(const WindowSettings& settings) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Result<> close_window(const std::string& label) = 0;
    virtual Result<std::string> current_url(const std::string& label) const = 0;
    virtual Result<std::string> title(const std::string& label) const = 0;
    virtual Result<> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<Appearance> appearance(const std::string& label) const = 0;
    virtual Result<> set_window_background(const std::string& label, Colour colour) = 0;
    virtual Result<> set_webview_background(const std::string& label, Colour colour) = 0;
    // Fire and forget: the script's own result is not awaited.
    virtual Result<> evaluate_script(const std::string& label, const std::string& script) = 0;
    virtual Result<> listen(const std::string& label, WindowEventListener listener) = 0;
};

}  // namespace quorvane::platform
