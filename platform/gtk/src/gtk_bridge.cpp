#include "gtk_bridge.hpp"

#include <memory>

#include "gtk_callbacks.hpp"
#include "gtk_document.hpp"
#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* handler_name = "quorvane";

// Runs in the shell's isolated world of the top frame only. It takes a
// request event ("<id> <message>") from the page's call function, hands the
// message to the shell as "<document identity> <address> <message>" (the
// address the document shows now, in-page navigation included), and answers
// with a response event ("<id> <reply>"). A message over the bridge's limit
// is refused here already, and so is every call while the document has set
// `document.domain` (which lets frames of that domain reach the page's call
// function as their own).
// The DOM and its events are shared between worlds; script objects are not.
std::string relay_script() {
    return std::string(R"JS((() => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS") +
           handler_name + R"JS(;
  if (!port) return;
  window.addEventListener(")JS" +
           bridge_request_event + R"JS(", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    const id = space > 0 ? detail.slice(0, space) : "";
    if (!/^[0-9]{1,15}$/.test(id)) return;
    const answer = (reply) => window.dispatchEvent(
        new CustomEvent(")JS" +
           bridge_response_event + R"JS(", { detail: id + " " + reply }));
    // Each UTF-16 unit is at least one byte of UTF-8: a longer message is
    // over the shell's limit and never leaves the page's process.
    if (document.domain !== location.hostname) {
      answer(JSON.stringify({ ok: false, error: ")JS" +
           bridge_document_domain_set + R"JS(" }));
      return;
    }
    const message = detail.slice(space + 1);
    if (message.length > )JS" +
           std::to_string(max_bridge_message_bytes) + R"JS() {
      answer(JSON.stringify({ ok: false, error: ")JS" +
           bridge_message_too_large + R"JS(" }));
      return;
    }
    port.postMessage()JS" +
           document_identity_name + R"JS( + " " + location.href + " " + message).then(
        (reply) => answer(typeof reply === "string" ? reply : JSON.stringify({ ok: false, error: "malformed reply" })),
        (error) => answer(JSON.stringify({ ok: false, error: String(error && error.message || error) })));
  });
  const announce = () => window.dispatchEvent(new CustomEvent(")JS" +
           bridge_ready_event + R"JS("));
  window.addEventListener(")JS" +
           bridge_hello_event + R"JS(", announce);
  announce();
})();)JS";
}

using MessageCallback = std::function<void(std::string, PageReply)>;

// The answer to one script message. It owns its references to the message's
// reply and script context, and settles the reply on the main thread, as
// WebKit requires, whichever thread answers.
PageReply reply_to(WebKitScriptMessageReply* message_reply, JSCContext* context) {
    auto reply = Ref<WebKitScriptMessageReply>::retain(message_reply);
    auto script_context = Ref<JSCContext>::retain(context);
    return PageReply([reply = std::move(reply),
                      script_context = std::move(script_context)](Result<std::string> answer) mutable {
        invoke_on_main([reply = std::move(reply), script_context = std::move(script_context),
                        answer = std::move(answer)]() mutable {
            if (!answer) {
                webkit_script_message_reply_return_error_message(reply.get(), answer.error().c_str());
                return;
            }
            // The bytes take the reply text over instead of copying it.
            auto* owned = new std::string(std::move(*answer));
            auto bytes = Ref<GBytes>::adopt(g_bytes_new_with_free_func(
                owned->data(), owned->size(), +[](gpointer text) { delete static_cast<std::string*>(text); }, owned));
            auto value = Ref<JSCValue>::adopt(jsc_value_new_string_from_bytes(script_context.get(), bytes.get()));
            webkit_script_message_reply_return_value(reply.get(), value.get());
        });
    });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                           gpointer data) {
    // TRUE even when the body fails: the reply object answers by itself.
    return guarded("a page message", TRUE, [&] {
        PageReply reply = reply_to(message_reply, jsc_value_get_context(value));
        std::string text;
        if (jsc_value_is_string(value)) {
            text = to_string(OwnedString(jsc_value_to_string(value)));
        }
        (*static_cast<MessageCallback*>(data))(std::move(text), std::move(reply));
        return TRUE;
    });
}

}  // namespace

Ref<WebKitUserContentManager> make_bridge_content_manager(const std::string& bridge_script,
                                                          const std::vector<std::string>& page_scripts,
                                                          MessageCallback on_message) {
    auto manager = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto add = [&manager](Ref<WebKitUserScript> script) {
        webkit_user_content_manager_add_script(manager.get(), script.get());
    };
    add_document_identity(manager.get());
    add(Ref<WebKitUserScript>::adopt(
        webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)));
    for (const auto& source : page_scripts) {
        add(Ref<WebKitUserScript>::adopt(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                                nullptr)));
    }
    const std::string relay = relay_script();
    add(Ref<WebKitUserScript>::adopt(
        webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, shell_world, nullptr, nullptr)));

    webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(), handler_name, shell_world);
    auto* callback = new MessageCallback(std::move(on_message));
    g_signal_connect_data(
        manager.get(), (std::string("script-message-with-reply-received::") + handler_name).c_str(),
        G_CALLBACK(on_script_message), callback,
        +[](gpointer data, GClosure*) { delete static_cast<MessageCallback*>(data); }, GConnectFlags(0));
    return manager;
}

}  // namespace quorvane::platform::gtk
