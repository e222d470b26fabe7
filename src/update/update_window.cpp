/*
 * Shows a running update in a progress window and carries the user's cancel back to the download.
 * The constructor opens the window on the main thread, watch() gives the downloading thread
 * callbacks that post new states to it, and close() takes it down. The cancel callback and the
 * progress callback share one block of state, which holds the stop flag.
 */
#include "update/update_window.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "quorvane/text/concat.hpp"
#include "shell/window_labels.hpp"

namespace quorvane {
namespace {

constexpr std::uint64_t megabyte = 1'000'000;
constexpr std::uint64_t kilobyte = 1'000;

// `bytes` in `unit` with one decimal, rounded to the nearest tenth.
std::string tenths(std::uint64_t bytes, std::uint64_t unit) {
    // Adding half a unit before the division rounds to the nearest tenth: 3,250,000 bytes give
    // 33,000,000 / 1,000,000 = 33, shown as "3.3", while 3,249,999 give 32, "3.2". The product
    // would wrap from about 1.8e18 bytes on.
    const std::uint64_t value = (bytes * 10 + unit / 2) / unit;
    return concat(value / 10, ".", value % 10);
}

std::string amount(std::uint64_t bytes, bool in_megabytes) {
    if (in_megabytes) return tenths(bytes, megabyte) + " MB";
    // Whole kilobytes, rounded: 1,499 bytes are "1 kB", 1,500 are "2 kB".
    return concat((bytes + kilobyte / 2) / kilobyte, " kB");
}

}  // namespace

std::optional<std::string> update_dialog_parent(const platform::Backend& shell) {
    const auto labels = shell.window_labels();
    if (std::ranges::find(labels, main_window_label) == labels.end()) return std::nullopt;
    return std::string(main_window_label);
}

std::string update_window_title(const std::string& product_name) { return "Updating " + product_name; }

std::string download_progress_text(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return amount(received, received >= megabyte) + " downloaded";
    // The total picks the unit for both amounts, so it stays the same through a download: 500,000
    // of 12,000,000 bytes reads "0.5 MB of 12.0 MB".
    const bool in_megabytes = total >= megabyte;
    return concat(amount(received, in_megabytes), " of ", amount(total, in_megabytes));
}

platform::ProgressState download_starting_state() { return {"Downloading\u2026", std::nullopt, true}; }

platform::ProgressState download_state(std::uint64_t received, std::uint64_t total) {
    std::optional<double> fraction;
    // More bytes than announced still give 1.0. With an unknown total the fraction stays empty,
    // which also avoids dividing by zero.
    if (total != 0) fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
    return {download_progress_text(received, total), fraction, true};
}

platform::ProgressState stage_state(UpdateStage stage) {
    switch (stage) {
        case UpdateStage::Verifying:
            return {"Verifying\u2026", std::nullopt, false};
        case UpdateStage::Installing:
            return {"Installing\u2026", std::nullopt, false};
    }
    return {};
}

// `last_` moves only when a report is admitted. With 100 ms, reports at 0, 60 and 110 ms give yes,
// no, yes, because the third is measured from 0 and not from 60.
bool ProgressThrottle::admit(Clock::time_point now, bool complete) {
    if (!complete && last_ && now - *last_ < interval_) return false;
    last_ = now;
    return true;
}

// Held through shared_ptr by the window's cancel callback as well, so a late "Cancel" still finds
// the flag after the UpdateWindow is gone.
struct UpdateWindow::Shared {
    std::atomic<bool> stop{false};
    ProgressThrottle throttle;  // used on the downloading thread only
};

UpdateWindow::UpdateWindow(const AppHandle& app, const std::string& product_name)
    : app_(app), shared_(std::make_shared<Shared>()) {
    platform::ProgressWindowRequest request{std::string(update_dialog_label), update_window_title(product_name),
                                            std::nullopt, download_starting_state()};
    // `request` is captured by reference and completed on the main thread, as the list of open
    // windows is read there, just before this one is built.
    Result<> shown;
    try {
        shown = app_.on_main([&request, shared = shared_](platform::Backend& shell) {
            request.parent = update_dialog_parent(shell);
            // "Cancel" (or closing the window) stops the download; the run
            // then closes the window itself.
            return shell.show_progress_window(request, [shared] { shared->stop.store(true); });
        });
    } catch (const std::exception&) {
        shown = fail(std::string("the window shell has stopped"));
    }
    open_ = shown.has_value();
    if (!shown) std::fprintf(stderr, "could not show the update's progress: %s\n", shown.error().c_str());
}

UpdateWindow::~UpdateWindow() { close(); }

DownloadWatch UpdateWindow::watch() {
    DownloadWatch watch;
    watch.stop = &shared_->stop;
    // Without a window the callbacks stay empty, which download_and_install allows for; the stop
    // flag is still handed over but nothing sets it.
    if (!open_) return watch;
    // Posted without waiting: the download never waits for the main thread.
    auto show = [app = app_](platform::ProgressState state) {
        app.shell().post([app, state = std::move(state)] {
            (void)app.shell().update_progress_window(std::string(update_dialog_label), state);
        });
    };
    watch.progress = [shared = shared_, show](std::uint64_t received, std::uint64_t total) {
        // After "Cancel" no further byte counts are posted, though the transfer may still deliver
        // some before it ends.
        if (shared->stop.load()) return;
        if (!shared->throttle.admit(ProgressThrottle::Clock::now(), total != 0 && received >= total)) return;
        show(download_state(received, total));
    };
    // Stage changes bypass the throttle; one dropped here would leave the old text standing, as
    // nothing repeats it.
    watch.stage = [show](UpdateStage stage) { show(stage_state(stage)); };
    return watch;
}

void UpdateWindow::close() {
    if (!open_) return;
    // Cleared before the call, so the destructor's close() does nothing after an explicit one.
    open_ = false;
    try {
        // After every update posted before it; a window already gone (its
        // parent closed) needs no closing.
        (void)app_.on_main(
            [](platform::Backend& shell) { return shell.close_progress_window(std::string(update_dialog_label)); });
    } catch (const std::exception&) {
        // The loop has ended: the window went with it.
    }
}

}  // namespace quorvane
