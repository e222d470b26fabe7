// Desktop notifications for the hosted page, through the page's standard
// `Notification` interface: its page script turns creating a notification
// and asking for permission into the service's commands.
#include <array>
#include <string_view>

#include "page/notification_click.hpp"
#include "page/page_call.hpp"
#include "page/services.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

// Runs in the page and needs window.quorvaneInvoke to exist already, or it quits and leaves the
// page's own Notification in place. Creating a notification sends `notify` with the title, body,
// icon and a key such as `<pageKey>-1`; the answer decides whether the object fires "show" or
// "error". The object is put in the map before the call is sent, so a click can find it as soon as
// the notification appears. A Map keeps insertion order, so the 101st entry pushes out the oldest.
// The admission marker reads as plain `false` unless it is replaced, and then the script asks the
// shell.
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
      // The on… handlers run during the event's dispatch, before listeners
      // added later, with the notification as the event's target.
      for (const type of ["show", "error", "click", "close"]) {
        this.addEventListener(type, (event) => {
          const handler = this["on" + type];
          if (typeof handler === "function") handler.call(this, event);
        });
      }
      const shown = { title: this.title, body: this.body };
      if (this.icon) shown.icon = this.icon;
      const clickKey = `${pageKey}-${++created}`;
      clickable.set(clickKey, this);
      if (clickable.size > 100) clickable.delete(clickable.keys().next().value);
      invoke("plugin:notification|notify", { options: shown, clickKey }).then(() => this.fire("show"), () => this.fire("error"));
    }
    fire(type) {
      this.dispatchEvent(new Event(type));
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
  // A click on a notification comes back under the key it was created
  // with; the key names this page load, so a click on a notification of an
  // earlier page finds nothing. The latest hundred notifications stay
  // clickable. (The event is notification_click_event of notification_click.hpp.)
  const clickable = new Map();
  const pageKey = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let created = 0;
  window.addEventListener("quorvane:notification-click", (event) => clickable.get(event.detail)?.fire("click"));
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

// Checks the arguments in turn, options, title, body, icon and click key, and answers with the
// first error, so nothing is shown for a call that is partly wrong. Only the title is required: a
// missing body stays empty, and a missing click key gives a notification whose click is not passed
// to the page.
void notify(const AppHandle& app, PageCall& call) {
    // Points into call.args, which must therefore stay unmoved and unchanged until the options
    // have been read. Arguments that are not an object count as having no options.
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
    platform::NotificationRequest request{*title, "", std::nullopt, nullptr};
    if (options->contains("body")) {
        auto body = string_arg(*options, call.command, "body");
        if (!body) return call.reply.answer(propagate(body));
        request.body = *body;
    }
    // The page's own icon is read but not passed on: the notification server
    // would take it as a local file or icon name, which is not the page's to
    // choose. Notifications carry the application's icon.
    if (options->contains("icon")) {
        // An icon that string_arg refuses still fails the whole call, although a good one is
        // dropped.
        auto icon = string_arg(*options, call.command, "icon");
        if (!icon) return call.reply.answer(propagate(icon));
    }
    // The page script names the notification object, so that a click on
    // the notification reaches it.
    std::optional<std::string> click_key;
    // The key sits beside `options`, not inside it. call.args is known to be an object here, since
    // options were found in it.
    if (call.args.contains("clickKey")) {
        auto key = string_arg(call.args, call.command, "clickKey");
        if (!key) return call.reply.answer(propagate(key));
        click_key = std::move(*key);
    }
    // The handler gets its own copies of the app handle and the window label, because the click
    // can come long after this call is over.
    request.on_click = on_notification_click(app, call.window, std::move(click_key));
    // The reply moves into the callback, so the page is answered when the shell reports the
    // outcome and not before; call.reply must not be used after this. A null answer resolves the
    // script's promise and fires "show", an error rejects it and fires "error".
    app.shell().show_notification(request, [reply = std::move(call.reply)](platform::Result<> shown) mutable {
        if (shown)
            reply.answer(Json(nullptr));
        else
            reply.answer(propagate(shown));
    });
}

}  // namespace

// The handler sees the command without its `plugin:notification|` prefix, which route() in
// page_bridge.cpp has cut off. Returning true means the reply has been answered or handed on;
// false leaves it untouched, and route() then answers that the command was not found. A new branch
// must keep to this, or the page's promise may be left without its proper answer.
Service notification_service() {
    return Service{"notification", nullptr,
                   [](const AppHandle& app, PageCall& call) {
                       const std::string& command = call.command;
                       if (command == "notify" || command == "show") {
                           notify(app, call);
                       } else if (command == "is_permission_granted") {
                           // The user is not asked about permission. The page script accepts only
                           // the boolean true here, while for request_permission it compares with
                           // the string "granted".
                           call.reply.answer(Json(true));
                       } else if (command == "request_permission" || command == "permission_state") {
                           call.reply.answer(Json("granted"));
                       } else if (command == "check_permissions") {
                           // The JSON library reads a braced list of pairs that start with a
                           // string as an object, so this is {"display": "granted"} and not an
                           // array.
                           call.reply.answer(Json{{"display", "granted"}});
                       } else if (command == "get_active" || command == "get_pending") {
                           // The service keeps no record of what it has shown, so both lists are
                           // empty whatever is on the screen.
                           call.reply.answer(Json::array());
                       } else if (std::find(unsupported.begin(), unsupported.end(), command) != unsupported.end()) {
                           // These names are answered with a reason of their own, so that a page
                           // can tell them from a misspelt command.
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
