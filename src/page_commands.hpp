// The page command table: routes the application's own page commands by exact,
// case-sensitive name to detached tasks.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app.hpp"
#include "command_args.hpp"

namespace quorvane {

using PageAnswer = std::expected<Json, std::string>;

// One admitted call from a page.
struct PageCall {
    std::string command;
    Json args;
    std::string window;   // label of the calling window
    std::string webview;  // label of the calling webview
    // Answers the page; callable once, from any thread.
    std::function<void(PageAnswer)> respond;
};

bool dispatch_page_command(const AppHandle& app, PageCall& call);

}  // namespace quorvane
