// The window an accepted update shows until the restart: the download's
// progress with a "Cancel" button, then "Verifying…" and "Installing…".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/platform/types.hpp"
#include "shell/app.hpp"
#include "update/updater.hpp"

namespace quorvane {

// The name of every dialog and window of an update run: a second choice of
// Check for Updates… brings it to the front.
inline constexpr std::string_view update_dialog_label = "update";

// What the run's dialogs and window are attached to: the main window when it
// is open at the moment one is built, else nothing (they stand alone).
std::optional<std::string> update_dialog_parent(const platform::Backend& shell);

// "Updating Quorvane Tessarine".
std::string update_window_title(const std::string& product_name);

// "3.2 MB of 12.0 MB" (decimal units; kB when the total is below 1 MB), or
// "3.2 MB downloaded" when the size was not announced (`total` 0).
std::string download_progress_text(std::uint64_t received, std::uint64_t total);

// What the window shows: before the first byte, while bytes come, and for
// the steps after the download. Only the download may be cancelled.
platform::ProgressState download_starting_state();
platform::ProgressState download_state(std::uint64_t received, std::uint64_t total);
platform::ProgressState stage_state(UpdateStage stage);

// Lets through at most one progress report per `interval`, and always the
// first and the one that completes the download.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressThrottle(Clock::duration interval = std::chrono::milliseconds(100)) : interval_(interval) {}
    bool admit(Clock::time_point now, bool complete);

private:
    Clock::duration interval_;
    std::optional<Clock::time_point> last_;
};

// The progress window of one run, shown on construction (from a task) and
// closed on destruction at the latest. When the shell cannot show it, the
// run goes on without it.
class UpdateWindow {
public:
    UpdateWindow(const AppHandle& app, const std::string& product_name);
    ~UpdateWindow();
    UpdateWindow(const UpdateWindow&) = delete;
    UpdateWindow& operator=(const UpdateWindow&) = delete;

    // Tells the window of the download, throttled, from the downloading
    // thread; its stop flag is set by the window's "Cancel". Valid while
    // this object lives.
    DownloadWatch watch();

    // Closes the window and waits until it is gone; once only.
    void close();

private:
    struct Shared;
    AppHandle app_;
    std::shared_ptr<Shared> shared_;
    bool open_ = false;
};

}  // namespace quorvane
