#include "gtk_window_state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include <gdk/gdkx.h>

#include "gtk_callbacks.hpp"
#include "gtk_page_support.hpp"
#include "gtk_ref.hpp"
#include "quorvane/support/file_io.hpp"

namespace quorvane::platform::gtk {
namespace {

// Writes after the window has stopped changing for this long.
constexpr guint save_after_ms = 1000;
// A few hundred bytes for each window; far more is not a file of ours.
constexpr std::size_t max_state_bytes = 64 * 1024;

struct Followed {
    WindowMemory* memory;
    std::string label;
};

void unreadable(const std::string& path, const std::string& why) {
    write_line("could not read the remembered window state " + path + ": " + why +
               "; the windows open at their configured sizes");
}

}  // namespace

void StateWriter::write(std::string text) {
    std::unique_lock lock(mutex_);
    if (ending_) {  // after `finish`: nothing else writes any more
        lock.unlock();
        write_now(text);
        return;
    }
    waiting_ = std::move(text);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    lock.unlock();
    wake_.notify_one();
}

void StateWriter::finish() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void StateWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return waiting_ || ending_; });
        if (!waiting_) return;
        const std::string text = std::move(*waiting_);
        waiting_.reset();
        lock.unlock();
        // No exception ends the thread (and with it the process).
        guarded("remembering the windows' sizes", [&] { write_now(text); });
        lock.lock();
    }
}

void StateWriter::write_now(const std::string& text) const {
    if (g_mkdir_with_parents(folder_.c_str(), 0700) != 0) {
        write_line("could not remember the windows' sizes: cannot make " + folder_);
        return;
    }
    OwnedError error;
    if (!g_file_set_contents_full(path_.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out())) {
        write_line("could not remember the windows' sizes in " + path_ + ": " + error.message("unknown error"));
    }
}

WindowMemory::WindowMemory(const std::string& identifier)
    : folder_(std::string(g_get_user_state_dir()) + "/" + identifier),
      path_(folder_ + "/window-state.json"),
      writer_(folder_, path_) {
    // No file yet: the first launch.
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0 && errno == ENOENT) return;
    // Read before the application registers on the session bus, so nothing
    // may hold the start: not a FIFO, nor a device, nor a file of any size.
    auto contents = read_regular_file(path_, max_state_bytes, "the file");
    if (!contents) {
        unreadable(path_, contents.error());
        return;
    }
    auto read = read_window_state(*contents);
    if (!read) {
        unreadable(path_, read.error());
        return;
    }
    windows_ = std::move(*read);
}

WindowMemory::~WindowMemory() {
    if (pending_ != 0) g_source_remove(pending_);
}

std::optional<RememberedWindow> WindowMemory::find(const std::string& label) const {
    const auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

void WindowMemory::follow(GtkWindow* window, const std::string& label) {
    auto on_change = G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
        guarded("remembering a window's size", [&] {
            auto* followed = static_cast<Followed*>(data);
            followed->memory->changed(GTK_WINDOW(widget), followed->label);
        });
        return FALSE;
    });
    auto destroy = +[](gpointer data, GClosure*) { delete static_cast<Followed*>(data); };
    g_signal_connect_data(window, "configure-event", on_change, new Followed{this, label}, destroy, GConnectFlags(0));
    g_signal_connect_data(window, "window-state-event", on_change, new Followed{this, label}, destroy,
                          GConnectFlags(0));
}

void WindowMemory::changed(GtkWindow* window, const std::string& label) {
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
    if (shown == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
    const GdkWindowState state = gdk_window_get_state(shown);
    if (state & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) return;
    RememberedWindow& remembered = windows_[label];
    const RememberedWindow before = remembered;
    remembered.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (!remembered.maximized) {
        // The size and place to come back to from maximized are the ones
        // before it: only an unmaximized window's count.
        gtk_window_get_size(window, &remembered.width, &remembered.height);
        if (GDK_IS_X11_DISPLAY(gdk_window_get_display(shown))) {
            int x = 0;
            int y = 0;
            gtk_window_get_position(window, &x, &y);
            remembered.x = x;
            remembered.y = y;
        }
    }
    if (remembered == before || remembered.width <= 0 || remembered.height <= 0) return;
    save_soon();
}

void WindowMemory::zoomed(GtkWindow* window, const std::string& label, double level) {
    RememberedWindow& remembered = windows_[label];
    if (remembered.zoom == level && remembered.width > 0) return;
    remembered.zoom = level;
    // A window not yet remembered is remembered at its size now.
    if (remembered.width <= 0 || remembered.height <= 0) {
        gtk_window_get_size(window, &remembered.width, &remembered.height);
    }
    save_soon();
}

void WindowMemory::save_soon() {
    dirty_ = true;
    if (pending_ != 0) g_source_remove(pending_);
    pending_ = g_timeout_add(
        save_after_ms,
        +[](gpointer self) -> gboolean {
            guarded("remembering the windows' sizes", [self] {
                auto* memory = static_cast<WindowMemory*>(self);
                memory->pending_ = 0;
                memory->save();
            });
            return G_SOURCE_REMOVE;
        },
        this);
}

void WindowMemory::save() {
    if (pending_ != 0) g_source_remove(std::exchange(pending_, 0));
    if (std::exchange(dirty_, false)) writer_.write(write_window_state(windows_));
}

void WindowMemory::flush() {
    save();
    writer_.finish();
}

}  // namespace quorvane::platform::gtk
