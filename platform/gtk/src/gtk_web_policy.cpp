#include "gtk_web_policy.hpp"

#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <libsoup/soup.h>

#include "gtk_navigation.hpp"
#include "gtk_page_support.hpp"
#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* state_key = "quorvane-web-policy";
// The top frame's page asks to print through this event; a script in the
// shell's world, in the top frame only, passes the request on to the shell.
constexpr const char* print_handler = "quorvanePrint";
constexpr const char* print_request_event = "quorvane:print-request";
// How long a print request that came before its announcement waits for it.
constexpr guint announcement_wait_ms = 3000;
// How many main-resource responses are remembered for telling which frame a
// download came from.
constexpr std::size_t remembered_responses = 32;

// Runs `body` at a C callback's boundary: no exception crosses it. On one,
// a line goes to standard error and the callback answers `fallback`.
template <typename Result, typename Body>
Result guarded(const char* what, Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        write_line(std::string(what) + " failed: " + error.what());
    } catch (...) {
        write_line(std::string(what) + " failed: an unknown error");
    }
    return fallback;
}

template <typename Body>
void guarded(const char* what, Body&& body) noexcept {
    guarded(what, 0, [&body] {
        body();
        return 0;
    });
}

// A print request that came before the top frame's announcement of it: the
// announcement and the request travel separately from the web process and
// may arrive in either order. Dropped (printing nothing) when no
// announcement follows in time.
struct HeldPrint {
    Ref<WebKitPrintOperation> operation;
    guint expiry = 0;

    HeldPrint() = default;
    HeldPrint(const HeldPrint&) = delete;
    HeldPrint& operator=(const HeldPrint&) = delete;
    ~HeldPrint() { drop(); }

    void drop() {
        if (expiry != 0) g_source_remove(std::exchange(expiry, 0));
        operation = {};
    }
};

// What the shell keeps for one webview.
struct ViewState {
    std::string label;
    const AppSetup* setup = nullptr;
    WebKitWebView* webview = nullptr;  // the webview this state belongs to
    // The top frame asked to print, and the print request has not come yet.
    bool print_asked = false;
    HeldPrint held_print;
    // Frame main resources lately answered, by address: who loaded it. A
    // response that becomes a download is found here.
    std::deque<std::pair<std::string, DownloadSource>> responses;

    void forget_response(const std::string& address) {
        std::erase_if(responses, [&address](const auto& seen) { return seen.first == address; });
    }
    void remember_response(const std::string& address, DownloadSource source) {
        forget_response(address);
        responses.emplace_back(address, source);
        if (responses.size() > remembered_responses) responses.pop_front();
    }
    std::optional<DownloadSource> take_response(const std::string& address) {
        for (auto seen = responses.begin(); seen != responses.end(); ++seen) {
            if (seen->first != address) continue;
            const DownloadSource source = seen->second;
            responses.erase(seen);
            return source;
        }
        return std::nullopt;
    }
};

ViewState* state_of(WebKitWebView* webview) {
    return webview ? static_cast<ViewState*>(g_object_get_data(G_OBJECT(webview), state_key)) : nullptr;
}

// Decided for the document the top frame committed, never for an address
// that is only pending.
bool page_may(const ViewState& state, PageAction action, std::string target = {}) {
    if (!state.setup->page_may) return false;
    return state.setup->page_may(
        PageActionRequest{action, state.label, committed_address(state.webview), std::move(target)});
}

// --- Downloads -------------------------------------------------------------

// The one answer to a download: a place to write it, or its cancellation.
// Dropped undecided, it cancels.
class DownloadDecision {
public:
    explicit DownloadDecision(Ref<WebKitDownload> download) : download_(std::move(download)) {}
    DownloadDecision(const DownloadDecision&) = delete;
    DownloadDecision& operator=(const DownloadDecision&) = delete;
    ~DownloadDecision() {
        if (!decided_) webkit_download_cancel(download_.get());
    }

    void decide(std::optional<std::string> path) {
        if (std::exchange(decided_, true)) return;
        if (!path) {
            webkit_download_cancel(download_.get());
            return;
        }
        OwnedError error;
        OwnedString uri(g_filename_to_uri(path->c_str(), nullptr, error.out()));
        if (!uri) {
            write_line("download to " + *path + " cancelled: " + error.message("not a usable path"));
            webkit_download_cancel(download_.get());
            return;
        }
        // The user chose the place, and the dialog asked before replacing.
        webkit_download_set_allow_overwrite(download_.get(), TRUE);
        webkit_download_set_destination(download_.get(), uri.get());
    }

private:
    Ref<WebKitDownload> download_;
    bool decided_ = false;
};

// What download-started learnt, for the download's decide-destination.
struct PendingDownload {
    const AppSetup* setup = nullptr;
    std::string window;
    DownloadSource source = DownloadSource::Unknown;
};

std::string download_address(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    return request ? text_or_empty(webkit_uri_request_get_uri(request)) : "";
}

// Which frame started a download. A response that became one was seen by the
// response decisions, which know the frame; one of the top frame counts as
// the top page's only when the top page started its navigation (a frame's
// link with target="_top" loads the top frame too). A link with a `download`
// attribute makes no response decision; WebKit honours that attribute only
// for addresses of the link's own origin (and blob: or data: addresses), so
// an address of the top page's origin came from the top page or a frame of
// its origin, which can act for it anyway. Anything else cannot be told.
DownloadSource source_of(WebKitDownload* download, WebKitWebView* webview, ViewState* state) {
    if (webview == nullptr || state == nullptr) return DownloadSource::Unknown;
    const std::string address = download_address(download);
    if (auto source = state->take_response(address)) return *source;
    const auto from = origin_of(address);
    if (from && from == origin_of(committed_address(webview))) return DownloadSource::TopFrame;
    return DownloadSource::Unknown;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    return guarded("deciding on a download", TRUE, [&]() -> gboolean {
        const auto* pending = static_cast<PendingDownload*>(data);
        auto decision = std::make_shared<DownloadDecision>(Ref<WebKitDownload>::retain(download));
        if (!pending->setup->on_download) return TRUE;  // dropped undecided: cancelled
        WebKitWebView* webview = webkit_download_get_web_view(download);
        DownloadRequest request{
            .window = pending->window,
            .url = webview ? committed_address(webview) : "",
            .source = pending->source,
            .address = download_address(download),
            .suggested_name = text_or_empty(suggested_name),
            .decide = [decision](std::optional<std::string> path) { decision->decide(std::move(path)); },
        };
        pending->setup->on_download(std::move(request));
        return TRUE;
    });
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    guarded("reporting a failed download", [&] {
        if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
        write_line("download of " + download_address(download) +
                   " failed: " + (error ? error->message : "an unknown error"));
    });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    const bool watched = guarded("starting a download", false, [&] {
        WebKitWebView* webview = webkit_download_get_web_view(download);
        ViewState* state = state_of(webview);
        auto pending = std::make_unique<PendingDownload>(PendingDownload{
            static_cast<const AppSetup*>(data), state ? state->label : "", source_of(download, webview, state)});
        g_signal_connect_data(
            download, "decide-destination", G_CALLBACK(on_decide_destination), pending.release(),
            +[](gpointer p, GClosure*) { delete static_cast<PendingDownload*>(p); }, GConnectFlags(0));
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
        return true;
    });
    if (!watched) webkit_download_cancel(download);
}

// --- Requests of a webview ---------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto refuse = [decision] {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    };
    using Answer = std::optional<gboolean>;
    const Answer answer = guarded("deciding on a page's request", Answer(), [&]() -> Answer {
        auto* state = static_cast<ViewState*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
            const std::string address = text_or_empty(webkit_uri_request_get_uri(request));
            DownloadSource source = DownloadSource::Subframe;
            if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                source = started_by_committed_document(state->webview, address) ? DownloadSource::TopFrame
                                                                                : DownloadSource::Unknown;
            }
            state->remember_response(address, source);
            return FALSE;  // WebKit's own answer: show it, download an attachment, or ignore
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string target = text_or_empty(webkit_uri_request_get_uri(request));
        // A new load of this address: what an earlier one was is no guide.
        state->forget_response(target);
        const PageAction asked =
            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? PageAction::OpenWindow : PageAction::Navigate;
        if (!page_may(*state, asked, target)) return refuse();
        return FALSE;
    });
    return answer ? *answer : refuse();
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    return guarded("deciding on printing", gboolean(TRUE), [&]() -> gboolean {
        auto* state = static_cast<ViewState*>(data);
        // Only a request the top frame announced; a frame's own print() comes
        // unannounced and does nothing.
        const bool top_frame = std::exchange(state->print_asked, false);
        if (top_frame) return page_may(*state, PageAction::Print) ? FALSE : TRUE;  // FALSE: WebKit's print dialog
        state->held_print.drop();
        state->held_print.operation = Ref<WebKitPrintOperation>::retain(operation);
        state->held_print.expiry = g_timeout_add(
            announcement_wait_ms,
            +[](gpointer waiting) -> gboolean {
                auto* held = static_cast<HeldPrint*>(waiting);
                held->expiry = 0;
                held->drop();
                return G_SOURCE_REMOVE;
            },
            &state->held_print);
        return TRUE;
    });
}

// Shows the print dialog for a request held until its announcement came.
void print_held(ViewState& state) {
    auto operation = std::move(state.held_print.operation);
    state.held_print.drop();
    if (!page_may(state, PageAction::Print)) return;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(state.webview));
    webkit_print_operation_run_dialog(operation.get(), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
}

// Only the committed document asks: one that is leaving asks nothing for the
// page that follows it.
void on_print_asked(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    guarded("following a print request", [&] {
        auto* state = static_cast<ViewState*>(data);
        if (!announced_text(state->webview, result)) return;
        if (state->held_print.operation) {
            print_held(*state);
        } else {
            state->print_asked = true;
        }
    });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* state = static_cast<ViewState*>(data);
    state->print_asked = false;
    state->held_print.drop();
}

// alert, confirm and prompt show nothing, from any frame: confirm answers
// false and prompt null. A page never holds up leaving or closing.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            break;
    }
    return TRUE;
}

// Location, camera and microphone, notifications (the hosted page's own go
// through the notification service), clipboard reads, pointer lock, media
// keys, storage access: the shell asks no one and grants none.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
    return guarded("deciding on full screen", gboolean(TRUE), [&]() -> gboolean {
        return page_may(*static_cast<ViewState*>(data), PageAction::FullScreen) ? FALSE : TRUE;
    });
}

// Settings that would widen what a page reaches, held at their safe values
// whatever WebKit's defaults become.
void apply_safe_settings(WebKitSettings* settings) {
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_allow_modal_dialogs(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
}

std::string print_announcer_script() {
    return std::string(R"JS((() => {
  const print = window.print;
  if (typeof print !== "function") return;
  window.print = function () {
    window.dispatchEvent(new CustomEvent(")JS") +
           print_request_event + R"JS("));
    return print.call(window);
  };
})();)JS";
}

}  // namespace

void install_download_policy(WebKitWebContext* context, const AppSetup& setup) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), const_cast<AppSetup*>(&setup));
}

void install_web_policy(WebKitWebView* webview, const std::string& label, const AppSetup& setup) {
    auto* state = new ViewState{label, &setup, webview, false, {}, {}};
    g_object_set_data_full(
        G_OBJECT(webview), state_key, state, +[](gpointer p) { delete static_cast<ViewState*>(p); });

    apply_safe_settings(webkit_web_view_get_settings(webview));

    // The webview holds the manager, and the state lives as long as the webview.
    add_top_frame_announcements(webkit_web_view_get_user_content_manager(webview), print_announcer_script(),
                                print_request_event, print_handler, G_CALLBACK(on_print_asked), state);

    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(webview, "print", G_CALLBACK(on_print), state);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), state);
    g_signal_connect(webview, "script-dialog", G_CALLBACK(on_script_dialog), state);
    g_signal_connect(webview, "permission-request", G_CALLBACK(on_permission_request), state);
    g_signal_connect(webview, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), state);
}

}  // namespace quorvane::platform::gtk
