#include "gtk_bridge.hpp"

#include <memory>

namespace quorvane::platform::gtk {
namespace {

constexpr const char* bridge_world = "quorvane-bridge";
constexpr const char* handler_name = "quorvane";

// Runs in the bridge's isolated world of the top frame only. It takes a
// request event ("<id> <message>") from the page's call function, hands the
// message to the shell, and answers with a response event ("<id> <reply>").
// The DOM and its events are shared between worlds; script objects are not.
std::string relay_script() {
    return std::string(R"JS((() => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS") +
           handler_name + R"JS(;
  if (!port) return;
  window.addEventListener(")JS" + bridge_request_event + R"JS(", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    const id = space > 0 ? detail.slice(0, space) : "";
    if (!/^[0-9]{1,15}$/.test(id)) return;
    const answer = (reply) => window.dispatchEvent(
        new CustomEvent(")JS" + bridge_response_event + R"JS(", { detail: id + " " + reply }));
    port.postMessage(detail.slice(space + 1)).then(
        (reply) => answer(typeof reply === "string" ? reply : JSON.stringify({ ok: false, error: "malformed reply" })),
        (error) => answer(JSON.stringify({ ok: false, error: String(error && error.message || error) })));
  });
  const announce = () => window.dispatchEvent(new CustomEvent(")JS" + bridge_ready_event + R"JS("));
  window.addEventListener(")JS" + bridge_hello_event + R"JS(", announce);
  announce();
})();)JS";
}

using MessageCallback = std::function<void(std::string, std::function<void(std::string)>)>;

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* callback = static_cast<MessageCallback*>(data);
    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* chars = jsc_value_to_string(value);
        text = chars ? chars : "";
        g_free(chars);
    }
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    // The reply must be made on the main thread; the core may answer from a
    // task, so the answer is posted back here.
    auto answer = [reply, context](std::string reply_text) {
        struct Pending {
            WebKitScriptMessageReply* reply;
            JSCContext* context;
            std::string text;
        };
        auto* pending = new Pending{reply, context, std::move(reply_text)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            +[](gpointer p) -> gboolean {
                auto* answer_now = static_cast<Pending*>(p);
                GBytes* bytes = g_bytes_new(answer_now->text.data(), answer_now->text.size());
                JSCValue* result = jsc_value_new_string_from_bytes(answer_now->context, bytes);
                webkit_script_message_reply_return_value(answer_now->reply, result);
                g_object_unref(result);
                g_bytes_unref(bytes);
                return G_SOURCE_REMOVE;
            },
            pending,
            +[](gpointer p) {
                auto* done = static_cast<Pending*>(p);
                webkit_script_message_reply_unref(done->reply);
                g_object_unref(done->context);
                delete done;
            });
    };
    (*callback)(std::move(text), std::move(answer));
    return TRUE;
}

}  // namespace

WebKitUserContentManager* make_bridge_content_manager(const std::string& bridge_script,
                                                      const std::vector<std::string>& page_scripts,
                                                      MessageCallback on_message) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserScript* bridge =
        webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, bridge);
    webkit_user_script_unref(bridge);
    for (const auto& source : page_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    const std::string relay = relay_script();
    WebKitUserScript* relay_user_script = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        bridge_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, relay_user_script);
    webkit_user_script_unref(relay_user_script);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, bridge_world);
    auto* callback = new MessageCallback(std::move(on_message));
    g_signal_connect_data(manager, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                          G_CALLBACK(on_script_message), callback,
                          +[](gpointer data, GClosure*) { delete static_cast<MessageCallback*>(data); },
                          GConnectFlags(0));
    return manager;
}

}  // namespace quorvane::platform::gtk
