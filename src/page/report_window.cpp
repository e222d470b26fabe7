#include "page/report_window.hpp"

#include "shell/window_labels.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "quorvane/support/result.hpp"
#include "quorvane/url/url.hpp"

namespace quorvane {
namespace {

bool report_is_open(platform::Backend& shell) {
    const auto labels = shell.window_labels();
    return std::find(labels.begin(), labels.end(), report_window_label) != labels.end();
}

// What one turn on the main thread did: it created the report window (or
// failed to), or it asked the open one to close and `gone` becomes ready once
// that one no longer holds the label.
struct ReplaceStep {
    std::optional<platform::Result<>> created;
    std::future<void> gone;
};

ReplaceStep replace_step(platform::Backend& shell, const platform::WindowSettings& settings) {
    if (!report_is_open(shell)) return {shell.create_window(settings), {}};
    auto closed = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    ReplaceStep step{std::nullopt, closed->get_future()};
    auto listening = shell.listen(report_window_label, [closed, once](const platform::WindowEvent& event) {
        if (event.kind == platform::WindowEvent::Kind::Closed) std::call_once(*once, [&] { closed->set_value(); });
    });
    // A failure to ask is ignored: creating then fails with the shell's own
    // text, as the label is still in use.
    if (!listening || !shell.close_window(report_window_label)) return {shell.create_window(settings), {}};
    return step;
}

// Opens the report window in place of the open one, if any, the way a user
// would replace it: the old one is asked to close, and the new one is created
// once the old one is gone and its label free. Checking and creating happen in
// one turn of the main thread, so a report window that another call opened
// meanwhile is replaced in turn.
Result<void> replace_report(const AppHandle& app, const platform::WindowSettings& settings) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto step = app.on_main([&settings](platform::Backend& shell) { return replace_step(shell, settings); });
        if (step.created) return *step.created;
        if (step.gone.wait_until(deadline) != std::future_status::ready) {
            return fail("the previous report window did not close");
        }
    }
}

}  // namespace

platform::WindowSettings report_window_settings(const std::string& url, const std::string& title) {
    platform::WindowSettings settings;
    settings.label = report_window_label;
    settings.url = url;
    settings.title = title;
    settings.width = 900;
    settings.height = 1000;
    return settings;
}

Result<ReportWindowArgs> read_report_window_args(PageCall& call) {
    auto path = take_string_arg(call.args, call.command, "path");
    if (!path) return propagate(path);
    auto title = take_string_arg(call.args, call.command, "title");
    if (!title) return propagate(title);
    return ReportWindowArgs{std::move(*path), std::move(*title)};
}

PageAnswer open_report_window(const AppHandle& app, const PageCall& call, const ReportWindowArgs& args) {
    // The address the calling page shows now, in-page navigation included.
    auto base_text =
        app.on_main([window = call.window](platform::Backend& shell) { return shell.current_url(window); });
    if (!base_text) return propagate(base_text);
    auto base = url::parse(*base_text);
    if (!base) return fail("the calling window's address cannot be read: " + base.error());
    auto resolved = url::parse(args.path, &*base);
    if (!resolved) return propagate(resolved);
    // Opaque origins (data:, about:, file: and the like) equal nothing.
    if (!url::same_origin(url::origin_of(*resolved), url::origin_of(*base))) {
        return fail("refusing to open a window on a different origin");
    }

    auto opened = replace_report(app, report_window_settings(resolved->href(), args.title));
    if (!opened) return propagate(opened);
    return Json(nullptr);
}

}  // namespace quorvane
