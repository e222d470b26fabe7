#include "gtk_page_files.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "gtk_callbacks.hpp"
#include "gtk_page_support.hpp"
#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* state_key = "quorvane-page-files";
constexpr const char* files_handler = "quorvaneFiles";
constexpr const char* files_request_event = "quorvane:files-request";
// How long a request and its announcement wait for each other.
constexpr gint64 announcement_wait_us = 3'000'000;
constexpr guint announcement_wait_ms = announcement_wait_us / 1000;

// A chooser request of no document yet: the announcement may still come.
// Dropped undecided, it is cancelled, and the page's field stays as it was.
struct HeldRequest {
    Ref<WebKitFileChooserRequest> request;
    guint expiry = 0;

    HeldRequest() = default;
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;
    ~HeldRequest() { cancel(); }

    Ref<WebKitFileChooserRequest> take() {
        if (expiry != 0) g_source_remove(std::exchange(expiry, 0));
        return std::move(request);
    }
    void cancel() {
        if (auto held = take()) webkit_file_chooser_request_cancel(held.get());
    }
};

struct FilesState {
    std::string label;
    const AppSetup* setup = nullptr;
    WebKitWebView* webview = nullptr;
    gint64 announced_at = 0;  // when the committed document last asked (monotonic); 0: not since
    HeldRequest held;
    const void* refused_drag = nullptr;  // the drag last refused, said once (compared only)
};

bool may_have_files(const FilesState& state) {
    return state.setup->page_may && state.setup->page_may(PageActionRequest{
                                        PageAction::ChooseFiles, state.label, committed_address(state.webview), {}});
}

void refuse(const FilesState& state, WebKitFileChooserRequest* request, const std::string& why) {
    webkit_file_chooser_request_cancel(request);
    write_line("file chooser for " + committed_address(state.webview) + " refused: " + why);
}

// An open chooser: the dialog and the request it answers.
struct OpenChooser {
    Ref<GtkFileChooserNative> dialog;
    Ref<WebKitFileChooserRequest> request;
};

// Gives the request what the user chose, or cancels it; then lets the dialog
// and the request go (the emission holds the dialog until it returns).
void on_chooser_response(GtkNativeDialog* native, gint response, gpointer open) {
    WebKitFileChooserRequest* request = static_cast<OpenChooser*>(open)->request.get();
    guarded("answering a file chooser", [&] {
        GSList* names =
            response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native)) : nullptr;
        std::vector<const gchar*> files;
        for (GSList* name = names; name != nullptr; name = name->next) files.push_back(static_cast<gchar*>(name->data));
        files.push_back(nullptr);
        if (names != nullptr) {
            webkit_file_chooser_request_select_files(request, files.data());
        } else {
            webkit_file_chooser_request_cancel(request);
        }
        g_slist_free_full(names, g_free);
    });
    g_signal_handlers_disconnect_by_data(native, open);
}

// The shell's own chooser over the window; its answer goes to the request.
void show_chooser(FilesState& state, Ref<WebKitFileChooserRequest> request) {
    const bool many = webkit_file_chooser_request_get_select_multiple(request.get());
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(state.webview));
    auto dialog = Ref<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        many ? "Choose Files" : "Choose File", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
        GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, many);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request.get())) {
        gtk_file_chooser_add_filter(chooser, filter);
    }
    // The dialog and the request live until the answer, which comes once.
    g_signal_connect_data(
        dialog.get(), "response", G_CALLBACK(on_chooser_response), new OpenChooser{dialog, std::move(request)},
        +[](gpointer open, GClosure*) { delete static_cast<OpenChooser*>(open); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
}

// The committed document asked, and the request is here.
void decide(FilesState& state, Ref<WebKitFileChooserRequest> request) {
    if (!may_have_files(state)) {
        refuse(
            state, request.get(),
            "the page " + committed_address(state.webview) + " in the window `" + state.label + "` may not open files");
        return;
    }
    show_chooser(state, std::move(request));
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* state = static_cast<FilesState*>(data);
    auto kept = Ref<WebKitFileChooserRequest>::retain(request);
    const bool handled = guarded("deciding on a file chooser", false, [&] {
        const bool announced =
            state->announced_at != 0 && g_get_monotonic_time() - state->announced_at <= announcement_wait_us;
        state->announced_at = 0;
        if (announced) {
            decide(*state, kept);
            return true;
        }
        // Not asked for yet: the announcement may still be on its way.
        state->held.cancel();
        state->held.request = kept;
        state->held.expiry = g_timeout_add(
            announcement_wait_ms,
            +[](gpointer waiting) -> gboolean {
                auto* files = static_cast<FilesState*>(waiting);
                files->held.expiry = 0;
                guarded("refusing a file chooser", [&] {
                    if (auto unasked = files->held.take()) {
                        refuse(*files, unasked.get(), "a frame inside the page asked for it");
                    }
                });
                return G_SOURCE_REMOVE;
            },
            state);
        return true;
    });
    if (!handled) webkit_file_chooser_request_cancel(request);
    return TRUE;
}

// Only the committed document asks: one that is leaving asks nothing for the
// page that follows it.
void on_files_asked(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    guarded("following a file chooser request", [&] {
        auto* state = static_cast<FilesState*>(data);
        if (!announced_text(state->webview, result)) return;
        if (auto waiting = state->held.take()) {
            decide(*state, std::move(waiting));
        } else {
            state->announced_at = g_get_monotonic_time();
        }
    });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* state = static_cast<FilesState*>(data);
    state->announced_at = 0;
    guarded("cancelling a file chooser", [&] { state->held.cancel(); });
}

// Whether a drag carries files (or other addresses) from outside the
// webview; drags inside the page are the page's own.
bool brings_files(GtkWidget* webview, GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) == webview) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
        OwnedString name(gdk_atom_name(GDK_POINTER_TO_ATOM(target->data)));
        if (name && g_str_equal(name.get(), "text/uri-list")) return true;
    }
    return false;
}

// A drag refused over the window: the drop is not offered, and the first
// refusal of each drag is one line.
void refuse_drag(FilesState& state, GdkDragContext* context) {
    if (std::exchange(state.refused_drag, context) == context) return;
    write_line("drop of files onto " + committed_address(state.webview) + " refused: the page in the window `" +
               state.label + "` may not open files");
}

gboolean on_drag_motion(GtkWidget* webview, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    return guarded("deciding on a drop", gboolean(TRUE), [&]() -> gboolean {
        auto* state = static_cast<FilesState*>(data);
        if (!brings_files(webview, context) || may_have_files(*state)) return FALSE;
        gdk_drag_status(context, GdkDragAction(0), time);
        refuse_drag(*state, context);
        return TRUE;
    });
}

gboolean on_drag_drop(GtkWidget* webview, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    return guarded("deciding on a drop", gboolean(TRUE), [&]() -> gboolean {
        auto* state = static_cast<FilesState*>(data);
        if (!brings_files(webview, context) || may_have_files(*state)) return FALSE;
        gtk_drag_finish(context, FALSE, FALSE, time);
        refuse_drag(*state, context);
        return TRUE;
    });
}

// The page's own world: its `showPicker()` of a file field asks as well.
std::string announcer_script() {
    return std::string(R"JS((() => {
  const proto = window.HTMLInputElement && HTMLInputElement.prototype;
  const showPicker = proto && proto.showPicker;
  if (typeof showPicker !== "function") return;
  proto.showPicker = function () {
    if (this instanceof HTMLInputElement && this.type === "file" && this.ownerDocument === document) {
      window.dispatchEvent(new CustomEvent(")JS") +
           files_request_event + R"JS("));
    }
    return showPicker.call(this);
  };
})();)JS";
}

// The shell's world: a click on a file field of the top document (a
// person's, a label's, or the page's own `click()`), seen first, before any
// of the page's listeners, which cannot hide it.
std::string click_relay_script() {
    return std::string(R"JS((() => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS") +
           files_handler + R"JS(;
  if (!port) return;
  window.addEventListener("click", (event) => {
    const field = event.target;
    if (field instanceof HTMLInputElement && field.type === "file") port.postMessage()JS" +
           document_identity_name + R"JS( + " ");
  }, true);
})();)JS";
}

}  // namespace

void install_page_files(WebKitWebView* webview, const std::string& label, const AppSetup& setup) {
    auto* state = new FilesState{label, &setup, webview, 0, {}, nullptr};
    g_object_set_data_full(
        G_OBJECT(webview), state_key, state, +[](gpointer p) { delete static_cast<FilesState*>(p); });
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(webview);
    // The webview holds the manager, and the state lives as long as the webview.
    add_top_frame_announcements(manager, announcer_script(), files_request_event, files_handler,
                                G_CALLBACK(on_files_asked), state);
    add_top_frame_script(manager, click_relay_script(), shell_world);
    g_signal_connect(webview, "run-file-chooser", G_CALLBACK(on_run_file_chooser), state);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), state);
    g_signal_connect(webview, "drag-motion", G_CALLBACK(on_drag_motion), state);
    g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drag_drop), state);
}

}  // namespace quorvane::platform::gtk
