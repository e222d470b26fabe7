// Closing and retitling the calling window, and printing its webview.
#include "page/page_call.hpp"
#include "page/services.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {
namespace {

void answer(PageCall& call, const platform::Result<>& done) {
    if (done)
        call.reply.answer(Json(nullptr));
    else
        call.reply.answer(propagate(done));
}

}  // namespace

Service window_service() {
    return Service{"window",
                   nullptr,
                   [](const AppHandle& app, PageCall& call) {
                       if (call.command == "close") {
                           answer(call, app.shell().close_window(call.window));
                       } else if (call.command == "set_title") {
                           auto title = string_arg(call.args, call.command, "title");
                           if (!title)
                               call.reply.answer(propagate(title));
                           else
                               answer(call, app.shell().set_title(call.window, *title));
                       } else {
                           return false;
                       }
                       return true;
                   },
                   {}};
}

Service webview_service() {
    return Service{"webview",
                   nullptr,
                   [](const AppHandle& app, PageCall& call) {
                       if (call.command != "print") return false;
                       answer(call, app.shell().print(call.window));
                       return true;
                   },
                   {}};
}

}  // namespace quorvane
