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

// A certificate that this build accepts for the named hosts in addition to
// the system's trust store (development and test builds only).
struct PinnedCertificate {
    std::vector<std::string> hosts;  // host names without port
    std::string pem;
};

using MenuHandler = std::function<void(const std::string& item_id)>;

// One message from a page's bridge, as the backend received it from the top
// frame of a window. The backend knows only where it came from; reading the
// message and answering is the core's business.
struct PageMessage {
    std::string window;   // label of the window whose top frame sent it
    std::string webview;  // label of its webview
    std::string url;      // the address that page shows at this moment
    std::string text;     // the message as the page's bridge sent it
    // Answers the message with a reply text; callable once, from any thread.
    std::function<void(std::string reply)> reply;
};
using PageMessageHandler = std::function<void(PageMessage)>;

// The embedded page store as the backend serves it under its own scheme.
struct EmbeddedResponse {
    std::string body;
    std::string mime_type;
};
using EmbeddedPageProvider = std::function<std::optional<EmbeddedResponse>(const std::string& path)>;
using WindowEventListener = std::function<void(const WindowEvent&)>;

// What a page may do on its own, outside the bridge. The backend asks the
// core before it lets a page do any of these; the core answers from its
// access policy, so every backend makes the same decisions.
enum class PageAction {
    Print,       // the top frame asks to print itself (window.print())
    FullScreen,  // an element of the page asks for full screen
    Navigate,    // a frame of the page moves to `target`
    OpenWindow,  // the page asks for a new window on `target`
};
struct PageActionRequest {
    PageAction action = PageAction::Print;
    std::string window;  // label of the window
    std::string url;     // the address its top-level page shows
    std::string target;  // Navigate, OpenWindow: the address asked for
};
using PageActionPolicy = std::function<bool(const PageActionRequest&)>;

// Which frame started a download, as far as the backend can tell.
enum class DownloadSource {
    TopFrame,  // the top-level page (or a frame of its own origin)
    Subframe,  // a frame inside the page
    Unknown,   // the backend cannot tell
};

// A download that a page started. The backend holds the transfer, writing
// nothing, until `decide` is called: with the file-system path to write to
// (replacing a file there), or with nothing to cancel it. `decide` is called
// once, on the main thread; a request dropped undecided is cancelled.
struct DownloadRequest {
    std::string window;          // label of the window
    std::string url;             // the address its top-level page shows
    DownloadSource source = DownloadSource::Unknown;
    std::string address;         // the address downloaded from
    std::string suggested_name;  // the file name the server proposes
    std::function<void(std::optional<std::string> path)> decide;
};
using DownloadHandler = std::function<void(DownloadRequest)>;

// What the backend needs from the application before its event loop starts.
struct AppSetup {
    std::string identifier;    // reverse-DNS application identifier
    std::string product_name;
    Icon default_icon;
    Menu menu;
    MenuHandler on_menu;
    std::optional<PinnedCertificate> pinned_certificate;
    PageMessageHandler on_page_message;
    EmbeddedPageProvider embedded_pages;
    // Runs in every frame at document start: the page's call function.
    std::string bridge_script;
    // Run in every top-level page at document start, after the bridge script
    // and before the page's own scripts.
    std::vector<std::string> page_scripts;
    // Asked before a page prints, goes full screen, navigates or opens a
    // window on its own; absent: nothing of that is allowed.
    PageActionPolicy page_may;
    // Every download a page starts; absent: every download is cancelled.
    DownloadHandler on_download;
};

// A native file dialog. Defaults: no title, no starting folder, no proposed
// name, no filters, attached to no window.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};
enum class FileDialogKind { Save, OpenFile };
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::OpenFile;
    std::optional<std::string> title;
    std::optional<std::string> directory;
    std::optional<std::string> file_name;
    std::vector<FileFilter> filters;
};
// The chosen file-system path, nothing when the user cancelled, or an error
// (such as a location that is not a local file).
using FileDialogAnswer = Result<std::optional<std::string>>;

// A desktop notification.
struct NotificationRequest {
    std::string title;
    std::string body;
    std::optional<std::string> icon;
};

// The page side of the bridge: the events by which the page's call function
// and the backend's relay talk inside the top frame.
inline constexpr const char* bridge_request_event = "quorvane:bridge-request";
inline constexpr const char* bridge_response_event = "quorvane:bridge-response";
// Scripts of different worlds start in no fixed order: the call function asks
// with "hello", and the relay answers "ready" (and also says it when it starts).
// Calls wait until the relay is ready.
inline constexpr const char* bridge_hello_event = "quorvane:bridge-hello";
inline constexpr const char* bridge_ready_event = "quorvane:bridge-ready";

// Where the backend serves the embedded page store: "<scheme>://localhost/...".
inline constexpr const char* embedded_scheme = "quorvane";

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

    // Windows, keyed by label.
    virtual Result<> create_window(const WindowSettings& settings) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Result<> close_window(const std::string& label) = 0;
    virtual Result<std::string> current_url(const std::string& label) const = 0;
    virtual Result<> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<Appearance> appearance(const std::string& label) const = 0;
    virtual Result<> set_window_background(const std::string& label, Colour colour) = 0;
    virtual Result<> set_webview_background(const std::string& label, Colour colour) = 0;
    // Fire and forget: the script's own result is not awaited.
    virtual Result<> evaluate_script(const std::string& label, const std::string& script) = 0;
    virtual Result<> listen(const std::string& label, WindowEventListener listener) = 0;
    // Opens the print dialog of the window's webview.
    virtual Result<> print(const std::string& label) = 0;

    // Shows a file dialog and calls `done` on the main thread with the answer.
    virtual void show_file_dialog(const FileDialogRequest& request, std::function<void(FileDialogAnswer)> done) = 0;

    // Shows a desktop notification and calls `done` on the main thread.
    virtual void show_notification(const NotificationRequest& request, std::function<void(Result<>)> done) = 0;
};

}  // namespace quorvane::platform
