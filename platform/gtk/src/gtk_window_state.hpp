// The windows' sizes, maximized states, (on X11) places and zoom levels,
// remembered
// between launches in the user's state folder
// ($XDG_STATE_HOME/<application identifier>/window-state.json), written
// atomically a moment after each change, on a thread of its own so that the
// page never waits for the disk, and when the loop ends, after the last of
// those writes. An
// unreadable or corrupt file means the configured sizes and one line on
// standard error, never a failed start.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtk/gtk.h>

#include "quorvane/platform/window_state.hpp"

namespace quorvane::platform::gtk {

// Writes a file atomically on its own thread, started at the first write:
// the latest text handed to it wins over any not yet written. `finish`
// writes what is waiting and ends the thread; a write after it happens on
// the calling thread.
class StateWriter {
public:
    StateWriter(std::string folder, std::string path) : folder_(std::move(folder)), path_(std::move(path)) {}
    ~StateWriter() { finish(); }
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;

    void write(std::string text);
    void finish();

private:
    void run();
    // Writes `text` on the calling thread; one line on failure.
    void write_now(const std::string& text) const;

    const std::string folder_;
    const std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> waiting_;
    bool ending_ = false;
    std::thread thread_;
};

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
    // Writes what is remembered now, if anything changed (in the
    // background).
    void save();
    // Saves, and waits until everything is written: before the process ends.
    void flush();

private:
    void changed(GtkWindow* window, const std::string& label);
    void save_soon();

    std::string folder_;
    std::string path_;
    RememberedWindows windows_;
    StateWriter writer_;
    bool dirty_ = false;
    guint pending_ = 0;
};

}  // namespace quorvane::platform::gtk
