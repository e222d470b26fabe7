// Desktop notifications for the hosted page, through the page's standard
// `Notification` interface: its page script turns creating a notification
// and asking for permission into the service's commands.
#include <array>
#include <string_view>

#include "page/page_call.hpp"
#include "page/services.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

constexpr const char* page_script = R"JS((() => {
  const invoke = window.quorvaneInvoke;
  if (typeof invoke !== "function") return;
  let permission = "default";
  const settle = (granted) => (permission = granted ? "granted" : "denied");
  // Known at load on a page the access policy admits; any other page asks.
  if (/*{admits:plugin:notification|is_permission_granted}*/false) settle(true);
  else invoke("plugin:notification|is_permission_granted", {}).then((granted) => settle(granted === true), () => settle(false));

  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      if (arguments.length === 0) throw new TypeError("Notification requires a title");
      this.title = String(title);
      this.body = options.body === undefined ? "" : String(options.body);
      this.tag = options.tag === undefined ? "" : String(options.tag);
      this.icon = options.icon === undefined ? "" : String(options.icon);
      this.data = options.data === undefined ? null : options.data;
      this.onshow = null;
      this.onerror = null;
      this.onclick = null;
      this.onclose = null;
      const shown = { title: this.title, body: this.body };
      if (this.icon) shown.icon = this.icon;
      invoke("plugin:notification|notify", { options: shown }).then(() => this.fire("show"), () => this.fire("error"));
    }
    fire(type) {
      const event = new Event(type);
      const handler = this["on" + type];
      if (typeof handler === "function") handler.call(this, event);
      this.dispatchEvent(event);
    }
    close() {}
    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      const asked = invoke("plugin:notification|request_permission", {})
        .then((state) => settle(state === "granted"), () => settle(false));
      if (typeof callback === "function") asked.then(callback);
      return asked;
    }
  }
  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });
})();)JS";

// Commands that belong to mobile platforms or need a notification server
// feature this shell does not use.
constexpr std::array<std::string_view, 8> unsupported = {
    "batch",
    "cancel",
    "create_channel",
    "delete_channel",
    "list_channels",
    "register_action_types",
    "register_listener",
    "remove_active",
};

void notify(const AppHandle& app, PageCall& call) {
    const Json* options = call.args.is_object() && call.args.contains("options") ? &call.args["options"] : nullptr;
    if (options == nullptr) {
        call.reply.answer(fail(missing_key_error(call.command, "options")));
        return;
    }
    auto title = string_arg(*options, call.command, "title");
    if (!title) {
        call.reply.answer(propagate(title));
        return;
    }
    platform::NotificationRequest request{*title, "", std::nullopt};
    if (options->contains("body")) {
        auto body = string_arg(*options, call.command, "body");
        if (!body) return call.reply.answer(propagate(body));
        request.body = *body;
    }
    // The page's own icon is read but not passed on: the notification server
    // would take it as a local file or icon name, which is not the page's to
    // choose. Notifications carry the application's icon.
    if (options->contains("icon")) {
        auto icon = string_arg(*options, call.command, "icon");
        if (!icon) return call.reply.answer(propagate(icon));
    }
    app.shell().show_notification(request, [reply = std::move(call.reply)](platform::Result<> shown) mutable {
        if (shown)
            reply.answer(Json(nullptr));
        else
            reply.answer(propagate(shown));
    });
}

}  // namespace

Service notification_service() {
    return Service{"notification", nullptr,
                   [](const AppHandle& app, PageCall& call) {
                       const std::string& command = call.command;
                       if (command == "notify" || command == "show") {
                           notify(app, call);
                       } else if (command == "is_permission_granted") {
                           call.reply.answer(Json(true));
                       } else if (command == "request_permission" || command == "permission_state") {
                           call.reply.answer(Json("granted"));
                       } else if (command == "check_permissions") {
                           call.reply.answer(Json{{"display", "granted"}});
                       } else if (command == "get_active" || command == "get_pending") {
                           call.reply.answer(Json::array());
                       } else if (std::find(unsupported.begin(), unsupported.end(), command) != unsupported.end()) {
                           call.reply.answer(
                               fail(concat("notification command `", command, "` is not supported on this desktop")));
                       } else {
                           return false;
                       }
                       return true;
                   },
                   page_script};
}

}  // namespace quorvane
