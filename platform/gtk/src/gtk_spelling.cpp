#include "gtk_spelling.hpp"

#include <string>
#include <vector>

#include <glib.h>

#include "gtk_callbacks.hpp"
#include "gtk_document.hpp"
#include "gtk_ref.hpp"
#include "quorvane/platform/spelling_languages.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* editing_handler = "quorvaneEditing";

// The shell's world, every frame: the first focus on an editable field of the
// document is said once.
std::string first_edit_script() {
    return std::string(R"JS((() => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS") +
           editing_handler + R"JS(;
  if (!port) return;
  const editable = (node) => node instanceof HTMLTextAreaElement || (node instanceof HTMLElement && node.isContentEditable) ||
      (node instanceof HTMLInputElement && ["text", "search", "email", "url"].includes(node.type));
  const first = (event) => {
    if (!editable(event.target)) return;
    window.removeEventListener("focusin", first, true);
    port.postMessage("");
  };
  window.addEventListener("focusin", first, true);
})();)JS";
}

void on_first_edit(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer webview) {
    guarded("turning spell checking on", [&] {
        WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(webview));
        if (!webkit_web_context_get_spell_checking_enabled(context)) check_spelling(context);
    });
}

}  // namespace

void check_spelling(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
    const auto languages = spelling_languages(names);
    std::vector<const gchar*> list;
    // The pointers borrow from `languages`, which must stay unchanged until WebKit's call returns;
    // the null ends the list.
    for (const auto& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

void check_spelling_on_first_edit(WebKitWebView* webview) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(webview);
    auto script = Ref<WebKitUserScript>::adopt(
        webkit_user_script_new_for_world(first_edit_script().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, shell_world, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
    webkit_user_content_manager_register_script_message_handler_in_world(manager, editing_handler, shell_world);
    // The webview holds the manager: the handler never outlives the webview.
    g_signal_connect(manager, (std::string("script-message-received::") + editing_handler).c_str(),
                     G_CALLBACK(on_first_edit), webview);
}

}  // namespace quorvane::platform::gtk
