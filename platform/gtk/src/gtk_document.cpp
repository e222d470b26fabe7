/*
 * Attaches a `CommittedDocument` record to each tracked webview and answers from it which page
 * sent a message and at what address. Two signals feed the record: the load-changed handler
 * reports the address of each commit, and the injected script announces a random identity with the
 * document's own address. Messages relayed later carry that identity in front and are accepted
 * only while the record calls it current. A webview without a record yields empty addresses and no
 * sender.
 */
#include "gtk_document.hpp"

#include <utility>

#include "gtk_callbacks.hpp"
#include "gtk_page_support.hpp"
#include "gtk_ref.hpp"
#include "quorvane/platform/committed_document.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* state_key = "quorvane-committed-document";
// The injected script, the handler's registration and the detailed signal name all use this name;
// if they differed, no announcement would arrive.
constexpr const char* started_handler = "quorvaneDocumentStarted";

// The shell's world of the top frame, first of its scripts: the document's
// identity, made here and kept in this world, and its announcement (again
// when the document comes back from the back-forward cache; a page's own
// pageshow events are not trusted and announce nothing).
std::string identity_script() {
    // Sixteen random bytes become 32 hex digits; the padding keeps each byte at two, so 10 gives
    // "0a". The result holds no space, which lets the receivers split at the first one. The
    // property is defined without `writable`, so later scripts in this world can read the identity
    // but not replace it.
    return std::string(R"JS((() => {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const identity = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  Object.defineProperty(globalThis, ")JS") +
           document_identity_name + R"JS(", { value: identity });
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS" +
           started_handler + R"JS(;
  if (!port) return;
  const announce = () => port.postMessage(identity + " " + location.href);
  announce();
  window.addEventListener("pageshow", (event) => {
    if (event.isTrusted && event.persisted) announce();
  });
})();)JS";
}

CommittedDocument* document_of(WebKitWebView* webview) {
    return webview ? static_cast<CommittedDocument*>(g_object_get_data(G_OBJECT(webview), state_key)) : nullptr;
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
    guarded("following a page commit", [&] {
        // Before the commit a redirect can still change the address; at the commit it is that of
        // the document now loaded.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        static_cast<CommittedDocument*>(data)->commit(text_or_empty(webkit_web_view_get_uri(webview)));
    });
}

void on_started(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    guarded("following a page's start", [&] {
        const auto text = message_text(result);
        const std::size_t space = text ? text->find(' ') : std::string::npos;
        if (space == std::string::npos) return;
        // Both views point into the local `text` and are valid only during this call.
        static_cast<CommittedDocument*>(data)->announce(std::string_view(*text).substr(0, space),
                                                        std::string_view(*text).substr(space + 1));
    });
}

// Both addresses have the same network origin ("scheme://host:port").
bool same_origin(const std::string& one, const std::string& other) {
    // Two addresses that both lack an origin do not count as the same.
    const auto origin = origin_of(one);
    return origin && origin == origin_of(other);
}

}  // namespace

void add_document_identity(WebKitUserContentManager* manager) {
    add_top_frame_script(manager, identity_script(), shell_world);
}

void track_committed_document(WebKitWebView* webview) {
    auto* document = new CommittedDocument();
    // The webview frees the record when it is finalised. Call this once per webview: setting the
    // key again would free the record that the first call's handlers still point to.
    g_object_set_data_full(
        G_OBJECT(webview), state_key, document, +[](gpointer p) { delete static_cast<CommittedDocument*>(p); });
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(webview);
    // Has to happen before a page loads, since the identity script looks for the handler once, at
    // document start, and announces nothing without it. Registering in the shell's world keeps the
    // handler out of the page's own.
    webkit_user_content_manager_register_script_message_handler_in_world(manager, started_handler, shell_world);
    // The webview holds the manager, and the record lives as long as the webview.
    g_signal_connect(manager, (std::string("script-message-received::") + started_handler).c_str(),
                     G_CALLBACK(on_started), document);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), document);
}

std::string committed_address(WebKitWebView* webview) {
    const CommittedDocument* document = document_of(webview);
    return document ? document->address() : std::string();
}

std::string shown_address(WebKitWebView* webview) {
    const CommittedDocument* document = document_of(webview);
    return document ? document->shown_address() : std::string();
}

std::optional<std::string_view> from_committed_document(WebKitWebView* webview, std::string_view text) {
    const CommittedDocument* document = document_of(webview);
    const std::size_t space = text.find(' ');
    if (document == nullptr || space == std::string_view::npos || !document->is_current(text.substr(0, space))) {
        return std::nullopt;
    }
    // The result is a view into the caller's text and lives no longer than that.
    return text.substr(space + 1);
}

std::optional<std::string> take_sender_address(WebKitWebView* webview, std::string& text) {
    // Neither the identity nor a serialised address holds a space.
    const std::size_t first = text.find(' ');
    const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (second == std::string::npos) return std::nullopt;  // not from the relay: refused as it is
    const std::string identity = text.substr(0, first);
    std::string reported = text.substr(first + 1, second - first - 1);
    text.erase(0, second + 1);
    CommittedDocument* document = document_of(webview);
    if (document == nullptr || !document->is_current(identity)) return std::nullopt;
    // The plain comparison comes first so that an address equal to the committed one passes even
    // when it has no origin. A report from another origin is replaced by the committed address and
    // not recorded as shown.
    if (reported != document->address() && !same_origin(reported, document->address())) return document->address();
    document->shows(identity, reported);
    return reported;
}

}  // namespace quorvane::platform::gtk
