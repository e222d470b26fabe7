// The report window: one window beside the main one, on an address of the
// calling page's own origin, opened or replaced by the page.
#pragma once

#include "page/page_call.hpp"
#include "quorvane/platform/types.hpp"
#include "quorvane/support/result.hpp"
#include "shell/app.hpp"

namespace quorvane {

// The settings of a report window on `url` with `title`.
platform::WindowSettings report_window_settings(const std::string& url, const std::string& title);

// The command's arguments, read on the main thread before it starts.
struct ReportWindowArgs {
    std::string path;
    std::string title;
};
Result<ReportWindowArgs> read_report_window_args(PageCall& call);

PageAnswer open_report_window(const AppHandle& app, const PageCall& call, const ReportWindowArgs& args);

}  // namespace quorvane
