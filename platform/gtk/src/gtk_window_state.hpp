// The windows' sizes, maximized states, (on X11) places and zoom levels,
// remembered
// between launches in the user's state folder
// ($XDG_STATE_HOME/<application identifier>/window-state.json), written
// atomically a moment after each change and when the loop ends. An
// unreadable or corrupt file means the configured sizes and one line on
// standard error, never a failed start.
#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "quorvane/platform/window_state.hpp"

namespace quorvane::platform::gtk {

class WindowMemory {
public:
    explicit WindowMemory(const std::string& identifier);
    ~WindowMemory();
    WindowMemory(const WindowMemory&) = delete;
    WindowMemory& operator=(const WindowMemory&) = delete;

    std::optional<RememberedWindow> find(const std::string& label) const;
    // Follows the window's size, state and place from now on.
    void follow(GtkWindow* window, const std::string& label);
    // Remembers the page zoom level of the window `label` names.
    void zoomed(GtkWindow* window, const std::string& label, double level);
    // Writes what is remembered now, if anything changed.
    void save();

private:
    void changed(GtkWindow* window, const std::string& label);
    void save_soon();

    std::string folder_;
    std::string path_;
    RememberedWindows windows_;
    bool dirty_ = false;
    guint pending_ = 0;
};

}  // namespace quorvane::platform::gtk
