// Plain records shared by the application core and every platform backend:
// what the core hands to the window shell and what the shell reports back.
// Nothing here depends on a GUI toolkit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>
#include "quorvane/support/unique_function.hpp"

#include "quorvane/support/result.hpp"

namespace quorvane::platform {

using quorvane::Result;

enum class Appearance { Light = 0, Dark = 1 };

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0xFF;
    friend bool operator==(const Colour&, const Colour&) = default;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// Everything a window can be created with: the configuration's window entry.
// Member defaults are the window shell's defaults; a configuration names only
// what differs. A backend honours what its platform offers; which ones the
// GTK backend leaves at their defaults is listed in docs/platform-layer.md.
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
    std::optional<Appearance> theme;         // absent: follow the system
    std::optional<Colour> background_color;  // absent: the shell's default
    std::optional<std::string> user_agent;   // absent: the webview's own
    bool incognito = false;
    std::optional<std::string> data_directory;
    std::optional<std::string> data_store_identifier;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    std::optional<bool> devtools;  // absent: this build has no inspector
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

// Events a window reports to its listeners, on the main thread.
struct WindowEvent {
    enum class Kind {
        // The system appearance changed; `appearance` is the new one.
        AppearanceChanged,
        // The window is gone and its label is free for a new window. Sent
        // once, whether the user, the page or the core closed it.
        Closed,
        // The window's page has finished loading: its top frame's load
        // completed without failing. Sent for every such load.
        PageLoaded,
    };
    Kind kind;
    Appearance appearance = Appearance::Light;  // meaningful for AppearanceChanged
};
using WindowEventListener = std::function<void(const WindowEvent&)>;

// ---- Menu model: plain data that the core builds and a backend renders. ----

// Details shown by the standard About item.
struct AboutInfo {
    std::string name;
    std::string version;
    std::string credits;
    std::string copyright;
};

// The platform's predefined items: their labels, key equivalents and actions
// are the backend's.
enum class StandardItem {
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ToggleFullScreen,
    Minimize,
    Zoom,  // the window's maximized state, as macOS names it
    // The window that has the focus: its page loaded again (Force Reload
    // bypasses the cache), its page's zoom level, and the find bar.
    Reload,
    ForceReload,
    ZoomIn,
    ZoomOut,
    ActualSize,
    Find,
    FindNext,
    FindPrevious,
};

struct Submenu;

struct Separator {
    friend bool operator==(const Separator&, const Separator&) = default;
};

struct Standard {
    StandardItem item;
    std::optional<AboutInfo> about;  // only for StandardItem::About
    bool operator==(const Standard& other) const {
        return item == other.item && about.has_value() == other.about.has_value();
    }
};

struct PlainItem {
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<std::string> accelerator;  // "CmdOrCtrl+," form
    friend bool operator==(const PlainItem&, const PlainItem&) = default;
};

using MenuEntry = std::variant<Separator, Standard, PlainItem, std::shared_ptr<Submenu>>;

struct Submenu {
    std::string id;  // fixed internal id ("window", "help") or empty
    std::string title;
    std::vector<MenuEntry> items;
};

struct Menu {
    std::vector<MenuEntry> items;  // top-level entries; submenus in a menu bar
};

// ---- Application setup ----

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

// The one answer to a message from a page. Whoever holds it owns the duty to
// answer: it is move-only, answers at most once (from any thread), and when
// it is destroyed unanswered it rejects the message, so the page's promise
// always settles. The backend supplies the sink: it gets either the reply
// text for the page's call function or, for a rejection, an error text.
class PageReply {
public:
    using Sink = quorvane::UniqueFunction<void(Result<std::string> reply)>;

    PageReply() = default;
    explicit PageReply(Sink sink) : sink_(std::move(sink)) {}
    PageReply(PageReply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
    PageReply& operator=(PageReply&& other) noexcept {
        if (this != &other) {
            settle(std::unexpected(std::string(dropped)));
            sink_ = std::move(other.sink_);
            other.sink_ = nullptr;
            answered_.store(false);
        }
        return *this;
    }
    ~PageReply() { settle(std::unexpected(std::string(dropped))); }

    // True until the message has been answered (or was never to be).
    bool pending() const { return sink_ && !answered_.load(); }
    // Answers with the reply text the page's call function reads.
    void answer(std::string reply_text) { settle(std::move(reply_text)); }
    // Rejects the message with an error text.
    void reject(std::string error) { settle(std::unexpected(std::move(error))); }

    static constexpr const char* dropped = "the shell dropped the call without an answer";

private:
    void settle(Result<std::string> reply) {
        if (!sink_ || answered_.exchange(true)) return;
        auto sink = std::move(sink_);
        sink_ = nullptr;
        sink(std::move(reply));
    }

    Sink sink_;
    std::atomic<bool> answered_ = false;
};

// One message from a page's bridge, as the backend received it from the top
// frame of a window (a window holds one webview, known by the window's
// label). The backend knows only where it came from; reading the message and
// answering is the core's business.
struct PageMessage {
    std::string window;  // label of the window whose top frame sent it
    // The address of the page that sent it: a document the window's top
    // frame has committed (the address it shows now, in-page navigation
    // included). Nothing when the message came from a document that is not
    // the committed one (a page being navigated away from, or whose
    // successor has not started yet): the core refuses every such message.
    std::optional<std::string> url;
    std::string text;  // the message as the page's bridge sent it
    PageReply reply;
};
using PageMessageHandler = std::function<void(PageMessage)>;

// The embedded page store as the backend serves it under its own scheme.
struct EmbeddedResponse {
    std::string body;
    std::string mime_type;
};
using EmbeddedPageProvider = std::function<std::optional<EmbeddedResponse>(const std::string& path)>;
using MenuHandler = std::function<void(const std::string& item_id)>;

// What a page may do on its own, outside the bridge. The backend asks the
// core before it lets a page do any of these; the core answers from its
// access policy, so every backend makes the same decisions.
enum class PageAction {
    Print,       // the top frame asks to print itself (window.print())
    FullScreen,  // an element of the page asks for full screen
    Navigate,    // a frame of the page moves to `target`
    // The top frame asks for a new window on `target` (a link with a target
    // of its own, window.open). Allowed: the backend opens `target` in the
    // user's default browser; the shell itself opens no window for it.
    OpenWindow,
    // A person asks to open the link `target` in the user's default browser
    // (the context menu's "Open Link in Browser"). Allowed: the backend does.
    OpenInBrowser,
    // A person clicked a link in the top frame to `target`. Allowed: the
    // address lies outside the app, so the backend opens it in the user's
    // default browser and the window stays where it is; refused: the
    // navigation goes on in the window (asked as `Navigate`).
    LeaveForLink,
    // The top frame asks for files of the user's: a file chooser of an
    // `<input type=file>`, or files dropped onto the page. Allowed: the
    // chooser opens, or the drop goes to the page.
    ChooseFiles,
};
struct PageActionRequest {
    PageAction action = PageAction::Print;
    std::string window;  // label of the window
    std::string url;     // the address of the document its top frame committed
    std::string target;  // Navigate, OpenWindow, OpenInBrowser, LeaveForLink: the address asked for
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
    std::string window;  // label of the window
    std::string url;     // the address of the document its top frame committed
    DownloadSource source = DownloadSource::Unknown;
    std::string address;         // the address downloaded from
    std::string suggested_name;  // the file name the server proposes
    std::function<void(std::optional<std::string> path)> decide;
};
using DownloadHandler = std::function<void(DownloadRequest)>;

// What the backend needs from the application before its event loop starts.
struct AppSetup {
    std::string identifier;  // reverse-DNS application identifier
    std::string product_name;
    // The application's artwork at full size (About panel and the like).
    Icon default_icon;
    // What windows show as their icon, at the sizes a window manager picks
    // from (smallest first); empty: the default icon.
    std::vector<Icon> window_icons;
    Menu menu;
    MenuHandler on_menu;
    std::optional<PinnedCertificate> pinned_certificate;
    PageMessageHandler on_page_message;
    EmbeddedPageProvider embedded_pages;
    // Runs in every frame at document start: the page's call function.
    std::string bridge_script;
    // Run in every top-level page of the window with the given label at
    // document start, after the bridge script and before the page's own
    // scripts; asked once for each window as it is created.
    std::function<std::vector<std::string>(const std::string& window_label)> page_scripts;
    // Asked before a page prints, goes full screen, navigates or opens a
    // window on its own; absent: nothing of that is allowed.
    PageActionPolicy page_may;
    // Every download a page starts; absent: every download is cancelled.
    DownloadHandler on_download;
    // Another launch of the application asked this running one to come
    // forward (that launch ends without a window of its own); absent:
    // nothing happens.
    std::function<void()> on_launched_again;
};

// ---- Dialogs and notifications ----

// A native file dialog. Defaults: no title, no starting folder, no proposed
// name, no filters, attached to no window.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};
enum class FileDialogKind { Save, OpenFile };
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::OpenFile;
    std::optional<std::string> title;
    std::optional<std::string> directory;
    std::optional<std::string> file_name;
    std::vector<FileFilter> filters;
    // Label of the window the dialog belongs to (shown over it, modal to it);
    // absent: a free-standing dialog. A label with no open window counts as
    // absent.
    std::optional<std::string> parent;
};
// The chosen file-system path, nothing when the user cancelled, or an error
// (such as a location that is not a local file).
using FileDialogAnswer = Result<std::optional<std::string>>;

// A message box in the informational style. Defaults: the single button
// "OK", attached to no window.
struct MessageButtons {
    std::string accept;  // answers true
    std::string cancel;  // answers false, as does closing the box otherwise
    friend bool operator==(const MessageButtons&, const MessageButtons&) = default;
};
struct MessageDialogRequest {
    std::string title;
    std::string text;
    // Absent: the one "OK" button.
    std::optional<MessageButtons> buttons;
    // Label of the window the box is attached to (modal to it); absent: a
    // free-standing box. A label with no open window counts as absent.
    std::optional<std::string> parent;
    // A name by which `present_dialog` finds the box while it is open.
    std::optional<std::string> label;
    friend bool operator==(const MessageDialogRequest&, const MessageDialogRequest&) = default;
};

// What a progress window shows: a line of text above a bar, and whether its
// "Cancel" button may be pressed.
struct ProgressState {
    std::string text;
    // How much is done, from 0 to 1; absent: the bar moves to and fro, for
    // work whose size is unknown.
    std::optional<double> fraction;
    bool cancellable = false;
    friend bool operator==(const ProgressState&, const ProgressState&) = default;
};
// A small window that shows how far a piece of work has come, with a
// "Cancel" button. `label` names it (and nothing else may be open under that
// name); `parent` as for a message box.
struct ProgressWindowRequest {
    std::string label;
    std::string title;
    std::optional<std::string> parent;
    ProgressState state;
    friend bool operator==(const ProgressWindowRequest&, const ProgressWindowRequest&) = default;
};

// A desktop notification. With `on_click` it has a default action: the
// backend calls `on_click` on the main thread each time the user clicks the
// notification (as long as it is shown).
struct NotificationRequest {
    std::string title;
    std::string body;
    std::optional<std::string> icon;
    std::function<void()> on_click;
};

// ---- Network proxies ----

// How the desktop's settings say to reach `address` (an absolute URL): the
// proxies to try, in order, each as a URI: "direct://" for a direct
// connection, else "<scheme>://[<user>:<password>@]<host>:<port>" with the
// scheme naming the kind of proxy (http, https, socks, socks4, socks4a,
// socks5, or one the caller may not know). An error when the settings could
// not be applied (an automatic configuration script that cannot be fetched
// or run). It blocks while it finds out, and may be called from any thread
// while the backend that made it lives.
using ProxyResolver = std::function<Result<std::vector<std::string>>(const std::string& address)>;

// The answer for a direct connection.
inline constexpr const char* direct_proxy = "direct://";

// ---- The page bridge's own protocol ----

// The page side of the bridge: the events by which the page's call function
// and the backend's relay talk inside the top frame.
inline constexpr const char* bridge_request_event = "quorvane:bridge-request";
inline constexpr const char* bridge_response_event = "quorvane:bridge-response";
// Scripts of different worlds start in no fixed order: the call function asks
// with "hello", and the relay answers "ready" (and also says it when it starts).
// Calls wait until the relay is ready.
inline constexpr const char* bridge_hello_event = "quorvane:bridge-hello";
inline constexpr const char* bridge_ready_event = "quorvane:bridge-ready";
// The largest message text a page may send, in bytes of UTF-8, and the
// refusal of a larger one. The relay refuses it before it leaves the page's
// process and the core again on arrival, so that no page makes the shell hold
// more. 64 MiB carries a whole document for saving with room to spare.
inline constexpr std::size_t max_bridge_message_bytes = std::size_t{64} << 20;
inline constexpr const char* bridge_message_too_large = "bridge message larger than the 64 MiB limit";
// A document that set `document.domain` shares its page's call function with
// every frame of that domain that does the same: the relay refuses its calls.
inline constexpr const char* bridge_document_domain_set =
    "calls are refused while the page's document.domain differs from its host name";

// Where the backend serves the embedded page store: "<scheme>://localhost/...".
inline constexpr const char* embedded_scheme = "quorvane";

}  // namespace quorvane::platform
