// The page command table: routes the application's own page commands by exact,
// case-sensitive name to detached tasks.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app.hpp"

namespace quorvane {

using PageAnswer = std::expected<nlohmann::json, std::string>;

// One admitted call from a page.
struct PageCall {
    std::string command;
    nlohmann::json args;
    std::string window;   // label of the calling window
    std::string webview;  // label of the calling webview
    // Answers the page; callable once, from any thread.
    std::function<void(PageAnswer)> respond;
};

// Answers true when the call was handled (a task now owns it), false when no
// command has that name.
using CommandDispatcher = std::function<bool(const AppHandle&, PageCall&)>;

bool dispatch_page_command(const AppHandle& app, PageCall& call);

}  // namespace quorvane
