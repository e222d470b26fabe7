// Small helpers of the backend's answers to pages (gtk_web_policy,
// gtk_navigation, gtk_load_failure): lines on standard error, addresses and
// their origins, and scripts of the top frame.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "gtk_document.hpp"
#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {

inline void write_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

inline std::string text_or_empty(const char* text) { return text ? text : ""; }

// "scheme://host:port" of a network address; a blob: address has the origin
// of the address inside it. Nothing for addresses without one (data:, about:).
inline std::optional<std::string> origin_of(std::string address) {
    if (address.starts_with("blob:")) address.erase(0, 5);
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return std::nullopt;
    std::optional<std::string> origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && host && (g_str_equal(scheme, "https") || g_str_equal(scheme, "http"))) {
        int port = g_uri_get_port(uri);
        if (port < 0) port = g_str_equal(scheme, "https") ? 443 : 80;
        origin = std::string(scheme) + "://" + host + ":" + std::to_string(port);
    }
    g_uri_unref(uri);
    return origin;
}

// Adds `source` to the top frame at document start: in the page's own world,
// or in the script world `world` when one is named.
inline void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
    auto script = Ref<WebKitUserScript>::adopt(
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// A relay in the shell's script world: each `event` on the top window is
// posted to the world's message handler `handler` as "<document identity>
// <detail>", with the event's detail when it is a text (else empty).
inline std::string relay_script(const char* handler, const char* event) {
    return std::string(R"JS((() => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS") +
           handler + R"JS(;
  if (!port) return;
  window.addEventListener(")JS" +
           event + R"JS(", (event) => port.postMessage()JS" + document_identity_name +
           R"JS( + " " + (typeof event.detail === "string" ? event.detail : "")));
})();)JS";
}

// What the top frame announces to the shell: `announcer`, in the page's own
// world, dispatches `event` on the window; a relay in the shell's script
// world, which pages cannot reach, posts each to the message handler
// `handler` with the document's identity, and the manager's
// script-message-received signal calls `received` with `data`, which must
// live as long as the manager. `received` takes the identity off with
// `announced_text`.
inline void add_top_frame_announcements(WebKitUserContentManager* manager, const std::string& announcer,
                                        const char* event, const char* handler, GCallback received, gpointer data) {
    add_top_frame_script(manager, announcer, nullptr);
    add_top_frame_script(manager, relay_script(handler, event), shell_world);
    webkit_user_content_manager_register_script_message_handler_in_world(manager, handler, shell_world);
    g_signal_connect(manager, (std::string("script-message-received::") + handler).c_str(), received, data);
}

// The text a relay posted to a script message handler; nothing for any
// other value.
inline std::optional<std::string> message_text(WebKitJavascriptResult* result) {
    JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
    if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
    return to_string(OwnedString(jsc_value_to_string(value)));
}

// The text of an announcement to `webview`'s shell when the document its
// top frame committed made it; nothing for one of another document (one
// that is leaving, or whose successor has not announced itself yet).
inline std::optional<std::string> announced_text(WebKitWebView* webview, WebKitJavascriptResult* result) {
    const auto text = message_text(result);
    if (!text) return std::nullopt;
    const auto rest = from_committed_document(webview, *text);
    if (!rest) return std::nullopt;
    return std::string(*rest);
}

}  // namespace quorvane::platform::gtk
