#include "report_window.hpp"

#include <chrono>
#include <thread>

#include "quorvane/url/url.hpp"

namespace quorvane {
namespace {

bool report_is_open(platform::Backend& shell) {
    const auto labels = shell.window_labels();
    return std::find(labels.begin(), labels.end(), report_label) != labels.end();
}

// Asks an open report window to close the way a user closes it, and waits
// until its label is free. Closing completes on the main thread later.
std::expected<void, std::string> close_report(const AppHandle& app) {
    if (!app.on_main([](platform::Backend& shell) {
            if (!report_is_open(shell)) return false;
            (void)shell.close_window(report_label);  // a failure to ask is ignored
            return true;
        })) {
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app.on_main([](platform::Backend& shell) { return report_is_open(shell); })) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::unexpected(std::string("the previous report window did not close"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace

platform::WindowSettings report_window_settings(const std::string& url, const std::string& title) {
    platform::WindowSettings settings;
    settings.label = report_label;
    settings.url = url;
    settings.title = title;
    settings.width = 900;
    settings.height = 1000;
    return settings;
}

PageAnswer open_report_window(const AppHandle& app, const PageCall& call) {
    auto path = string_arg(call.args, call.command, "path");
    if (!path) return std::unexpected(path.error());
    auto title = string_arg(call.args, call.command, "title");
    if (!title) return std::unexpected(title.error());

    // The address the calling page shows now, in-page navigation included.
    auto base_text = app.on_main([window = call.window](platform::Backend& shell) { return shell.current_url(window); });
    if (!base_text) return std::unexpected(base_text.error());
    auto base = url::parse(*base_text);
    if (!base) return std::unexpected("the calling window's address cannot be read: " + base.error());
    auto resolved = url::parse(*path, &*base);
    if (!resolved) return std::unexpected(resolved.error());
    // Opaque origins (data:, about:, file: and the like) equal nothing.
    if (!url::same_origin(url::origin_of(*resolved), url::origin_of(*base))) {
        return std::unexpected(std::string("refusing to open a window on a different origin"));
    }

    if (auto closed = close_report(app); !closed) return std::unexpected(closed.error());
    auto created = app.on_main([settings = report_window_settings(resolved->href(), *title)](
                                   platform::Backend& shell) { return shell.create_window(settings); });
    if (!created) return std::unexpected(created.error());
    return Json(nullptr);
}

}  // namespace quorvane
