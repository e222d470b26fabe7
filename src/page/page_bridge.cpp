/*
 * Carries calls from a page to the shell and their answers back, and serves the shell's embedded
 * pages. The bridge script gives the page quorvaneInvoke, which numbers each call and sends it as
 * text; on_page_message reads the command from that text, asks the access policy, and only then
 * reads the arguments. An admitted call goes through route() to a service when its name starts
 * with `plugin:`, otherwise to the app's dispatcher. The bridge script has to run before the
 * services' page scripts, which give up when quorvaneInvoke is missing.
 */
#include "page/page_bridge.hpp"

#include "access/access_policy.hpp"
#include "page/admission_script.hpp"
#include "page/bridge_message.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

// The suffix must match in case too: `/a.JS` is served as application/octet-stream.
std::string_view mime_type_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},      {".json", "application/json"},
    };
    for (const auto& [suffix, type] : types) {
        if (path.ends_with(suffix)) return type;
    }
    return "application/octet-stream";
}

}  // namespace

// A request travels as `1 {"command":"x","args":{}}` and its answer as `1
// {"ok":true,"value":null}`, split at the first space. Calls made before the ready event wait in a
// queue and are sent in order. The hello event goes out last, when the listeners are in place, so
// that a ready event sent in reply is heard. A call leaves `pending` before it is settled, so a
// second answer with its number is ignored. Frames inside the page get a function that rejects
// every call.
std::string page_bridge_script() {
    return concat(R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "quorvaneInvoke")) return;
  const define = (invoke) => Object.defineProperty(window, "quorvaneInvoke",
      { value: invoke, enumerable: false, configurable: false, writable: false });
  if (window.top !== window) {
    define((command) => Promise.reject(`Command ${String(command)} not allowed by ACL`));
    return;
  }
  const pending = new Map();
  const waiting = [];
  let next = 0;
  let ready = false;
  const send = (detail) => window.dispatchEvent(new CustomEvent(")JS",
                  platform::bridge_request_event, R"JS(", { detail }));
  window.addEventListener(")JS",
                  platform::bridge_ready_event, R"JS(", () => {
    if (ready) return;
    ready = true;
    for (const detail of waiting.splice(0)) send(detail);
  });
  window.addEventListener(")JS",
                  platform::bridge_response_event, R"JS(", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    const id = Number(detail.slice(0, space));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let reply;
    try {
      reply = JSON.parse(detail.slice(space + 1));
    } catch (error) {
      call.reject("malformed reply from the shell");
      return;
    }
    if (reply && reply.ok === true) call.resolve(reply.value);
    else call.reject(reply && typeof reply.error === "string" ? reply.error : "malformed reply from the shell");
  });
  const quorvaneInvoke = (command, args = {}) => new Promise((resolve, reject) => {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args });
    } catch (error) {
      reject(`arguments for ${command} cannot be sent: ${error && error.message || error}`);
      return;
    }
    const id = ++next;
    pending.set(id, { resolve, reject });
    if (ready) send(id + " " + message);
    else waiting.push(id + " " + message);
  });
  define(quorvaneInvoke);
  window.dispatchEvent(new CustomEvent(")JS",
                  platform::bridge_hello_event, R"JS("));
})();)JS");
}

std::vector<std::string> page_scripts(const std::vector<Service>& services, const AccessPolicy& policy,
                                      std::string_view window_label) {
    std::vector<std::string> scripts;
    for (const auto& service : services) {
        if (!service.page_script.empty())
            scripts.push_back(with_admission_known(service.page_script, policy, window_label));
    }
    return scripts;
}

bool is_local_address(std::string_view url) {
    return url.starts_with(platform::embedded_scheme) &&
           url.substr(std::string_view(platform::embedded_scheme).size()).starts_with("://");
}

std::optional<platform::EmbeddedResponse> serve_embedded_page(const Configuration& config, const std::string& path) {
    // The type below is taken from this path too, so that `/` is served as text/html.
    const std::string wanted = path.empty() || path == "/" ? "/index.html" : path;
    auto page = lookup_page(config, wanted);
    if (!page) return std::nullopt;
    return platform::EmbeddedResponse{std::move(*page), std::string(mime_type_for(wanted))};
}

namespace {

// Hands an admitted call to its service or to the page command table. A
// handler that throws answers the call with its failure, if it still can.
void route(const AppHandle& app, PageCall& call) {
    // A copy, since call.command is cut down below while the error answers still name the full
    // command.
    const std::string command = call.command;
    try {
        if (!command.starts_with("plugin:")) {
            if (!app.dispatcher() || !app.dispatcher()(app, call)) {
                call.reply.answer(fail(command_not_found(command)));
            }
            return;
        }
        const std::size_t bar = command.find('|');
        // The prefix `plugin:` is 7 characters long. In `plugin:notification|notify` the bar is at
        // 19, so the service is the 12 characters `notification` and the command `notify`. Without
        // a bar the rest is the service name and the command is empty.
        const std::string service_name = command.substr(7, bar == std::string::npos ? bar : bar - 7);
        call.command = bar == std::string::npos ? "" : command.substr(bar + 1);
        for (const auto& service : app.services()) {
            if (service.name != service_name) continue;
            // A service may have a page script and no handler, as the dialog service does; its
            // commands are then answered as not found even when the policy admits them.
            if (!service.handle || !service.handle(app, call)) {
                call.reply.answer(fail(command_not_found(command)));
            }
            return;
        }
        call.reply.answer(fail(plugin_not_found(service_name)));
    } catch (...) {
        // Covers only what is thrown before the handler returns, not work it has put off until
        // later.
        call.reply.answer(fail(command_failed(command, std::current_exception())));
    }
}

}  // namespace

// Each early return answers first, so the page's promise does not stay pending. The message's
// reply is used directly up to the point where CallReply takes it over; after that, answers go
// through the call.
void on_page_message(const AppHandle& app, platform::PageMessage message) {
    // The command alone decides access; a refused page's arguments are never read.
    auto command = read_message_command(message.text);
    if (!command) {
        message.reply.answer(reply_text(propagate(command)));
        return;
    }
    // A message from a document that is not the one the window committed
    // speaks for no page the policy knows.
    if (!message.url) {
        message.reply.answer(reply_text(fail(not_allowed_by_acl(*command))));
        return;
    }
    // A window holds one webview, known by the window's label.
    auto admitted = check_access(app.config().access_policy, CallSite{*command, message.window, message.window,
                                                                      *message.url, is_local_address(*message.url)});
    if (!admitted) {
        message.reply.answer(reply_text(propagate(admitted)));
        return;
    }
    auto args = read_message_args(message.text, *command);
    if (!args) {
        message.reply.answer(reply_text(propagate(args)));
        return;
    }
    // Braced members are built in order: the call's name is copied before
    // the reply takes it.
    PageCall call{*command, std::move(*args), std::move(message.window),
                  CallReply(std::move(*command), std::move(message.reply))};
    route(app, call);
}

}  // namespace quorvane
