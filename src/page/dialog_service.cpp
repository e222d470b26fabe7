// The dialog service as pages see it: its page script routes the page's
// `alert` and `confirm` to the service's message command. This build grants
// pages none of the service's commands, so those calls are refused and no
// message box appears; the shell's own dialogs are shown by the shell.
#include "page/services.hpp"

namespace quorvane {

Service dialog_service() {
    return Service{"dialog", nullptr, nullptr, R"JS((() => {
  const invoke = window.quorvaneInvoke;
  if (typeof invoke !== "function") return;
  const message = (kind, text) => {
    invoke("plugin:dialog|message", { message: String(text === undefined ? "" : text), kind }).catch(() => {});
  };
  window.alert = function alert(text) { message("info", text); };
  window.confirm = function confirm(text) { message("confirm", text); return false; };
})();)JS"};
}

}  // namespace quorvane
