// Plain records shared by the application core and every platform backend.
// Nothing here depends on a GUI toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform {

enum class Appearance { Light = 0, Dark = 1 };

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0xFF;
    friend bool operator==(const Colour&, const Colour&) = default;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// Everything a window can be created with. Member defaults are the window
// shell's defaults; a configuration names only what differs.
struct WindowSettings {
    std::string label;
    std::string url;  // external address loaded at creation
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    bool shadow = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    std::optional<Appearance> theme;             // absent: follow the system
    std::optional<Colour> background_color;      // absent: the shell's default
    std::optional<std::string> user_agent;       // absent: the webview's own
    bool incognito = false;
    std::optional<std::string> data_directory;
    std::optional<std::string> data_store_identifier;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    std::optional<bool> devtools;                // absent: this build has no inspector
    bool allow_link_preview = true;
    bool javascript_disabled = false;
    std::optional<std::string> proxy_url;
    bool general_autofill_enabled = true;
    bool prevent_overflow = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> parent;
    friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

// Events a window reports to its listeners.
struct WindowEvent {
    enum class Kind {
        AppearanceChanged,
        Resized,
        Moved,
        Focused,
        CloseRequested,
        Destroyed,
        ScaleChanged,
        FileDropped,
    };
    Kind kind;
    Appearance appearance = Appearance::Light;  // meaningful for AppearanceChanged
};

}  // namespace quorvane::platform
