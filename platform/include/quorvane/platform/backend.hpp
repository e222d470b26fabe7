// The webview window shell as the application core sees it. A backend (GTK and
// WebKitGTK on Linux, an in-process recorder for tests, Cocoa and WKWebView on
// macOS later) implements this interface; the core never sees a toolkit type.
// The records it takes and gives are in types.hpp; docs/platform-layer.md
// maps each operation to its threading and to how the GTK backend does it.
//
// Threading: `run` owns the calling thread as the main thread. Every other
// member is called on the main thread, except `post`, which any thread may call
// to have a job run there. Callbacks (`done`, listeners, the setup's handlers)
// are called on the main thread. No exception thrown by a callback may escape
// into the toolkit: a backend catches it at its own boundary.
#pragma once

#include <functional>

#include <string>
#include <vector>
#include "quorvane/support/unique_function.hpp"

#include "quorvane/platform/types.hpp"

namespace quorvane::platform {

using Job = quorvane::UniqueFunction<void()>;
// What runs on the main thread once the event loop has ended for a restart;
// answers the process's exit status.
using AfterLoop = quorvane::UniqueFunction<int()>;

class Backend {
public:
    virtual ~Backend() = default;

    // Applies the application setup (menu bar, icon, certificates). Called
    // once, before `run`.
    virtual Result<> prepare(const AppSetup& setup) = 0;

    // Runs the event loop on the calling thread. `on_ready` runs once on the
    // main thread when the loop is ready. Returns the loop's exit status.
    virtual int run(std::function<void()> on_ready) = 0;

    // Runs `job` on the main thread on a later turn of the event loop (never
    // inside this call); callable from any thread.
    virtual void post(Job job) = 0;

    // Windows, keyed by label. A new window loads `settings.url` and holds
    // one webview; the label names both.
    virtual Result<> create_window(const WindowSettings& settings) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    // Asks the window to close the way a user closes it. Closing completes
    // later on the main thread: the label stays in use until then, and the
    // window's listeners get `Closed` once it is gone.
    virtual Result<> close_window(const std::string& label) = 0;
    // The address of the document the window's top frame has committed, as
    // that document last showed it (in-page navigation included); a
    // navigation still under way does not change it.
    virtual Result<std::string> current_url(const std::string& label) const = 0;
    virtual Result<> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<Appearance> appearance(const std::string& label) const = 0;
    virtual Result<> set_window_background(const std::string& label, Colour colour) = 0;
    virtual Result<> set_webview_background(const std::string& label, Colour colour) = 0;
    // Fire and forget: the script's own result is not awaited.
    virtual Result<> evaluate_script(const std::string& label, const std::string& script) = 0;
    // Adds a listener for the window's events until the window is gone.
    virtual Result<> listen(const std::string& label, WindowEventListener listener) = 0;
    // Opens the print dialog of the window's webview.
    virtual Result<> print(const std::string& label) = 0;
    // Shows the window (restored if it was minimised) and brings it to the
    // front with the keyboard focus, as far as the desktop lets a program.
    virtual Result<> present_window(const std::string& label) = 0;

    // How the desktop's proxy settings say to reach network addresses, for
    // the shell's own requests outside the webviews (the update check), so
    // they take the way the pages take. The resolver it answers may be used
    // from any thread.
    virtual ProxyResolver proxy_resolver() const = 0;

    // Shows a file dialog and calls `done` once, on the main thread, with the
    // answer; it may be called after this call has returned.
    virtual void show_file_dialog(const FileDialogRequest& request,
                                  quorvane::UniqueFunction<void(FileDialogAnswer)> done) = 0;

    // Shows a message box and calls `done` once, on the main thread, with
    // true when the accept button was pressed (false for any other way of
    // closing it), or an error when it could not be shown.
    virtual void show_message_dialog(const MessageDialogRequest& request,
                                     quorvane::UniqueFunction<void(Result<bool>)> done) = 0;

    // Shows a progress window (types.hpp) and returns once it is on its way
    // to the screen; fails when a dialog of that label is open. `on_cancel`
    // runs on the main thread each time the user presses "Cancel" or closes
    // the window while its state is cancellable; the window itself stays
    // until `close_progress_window`, so the core decides when the work has
    // stopped.
    virtual Result<> show_progress_window(const ProgressWindowRequest& request, std::function<void()> on_cancel) = 0;
    virtual Result<> update_progress_window(const std::string& label, const ProgressState& state) = 0;
    virtual Result<> close_progress_window(const std::string& label) = 0;
    // Brings the open progress window or labelled message box of that label
    // to the front with the keyboard focus, as far as the desktop lets a
    // program; fails when none is open.
    virtual Result<> present_dialog(const std::string& label) = 0;

    // Shows a desktop notification and calls `done` once, on the main thread.
    virtual void show_notification(const NotificationRequest& request,
                                   quorvane::UniqueFunction<void(Result<>)> done) = 0;

    // Ends the event loop to hand over to another version of the
    // application (the restart after an update). Once `run` has wound the
    // loop down and let go of what a second instance would share (its
    // windows leave the screen), `run` calls `next` on its own thread and
    // returns what `next` returns as the exit status; `next` starts the other
    // version, and may replace this process. Returns at once; fails when no
    // restart can be arranged, and the loop then goes on.
    virtual Result<> restart(AfterLoop next) = 0;

    // macOS: compiles and runs `script` (AppleScript source) on the main
    // thread, where the system shows its own prompts (the administrator
    // authentication that `with administrator privileges` asks for), and
    // calls `done` once, on the main thread, when the script has ended: an
    // error when it could not be compiled or run, failed, or the user
    // cancelled. The privileged replacement of an update on macOS runs
    // through it (install/admin_script.hpp); the installing thread posts
    // here and waits. A backend whose system has no AppleScript (GTK) keeps
    // this default, which answers at once with a failure.
    virtual void run_apple_script(const std::string& /*script*/, quorvane::UniqueFunction<void(Result<>)> done) {
        done(fail("AppleScript is not available on this system"));
    }
};

}  // namespace quorvane::platform
