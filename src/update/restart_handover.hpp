// The private hand-over between a shell that has just installed an update
// and the new version it starts: the new version reports, on a channel it
// inherits, once its main window's page has loaded. Only the restart sets
// the channel up (restart.hpp); it is a mechanism between two processes of
// the shell, never configuration, and every release keeps it as it is:
//
//   the environment variable QUORVANE_RESTART_HANDOVER holds the number of
//   an inherited descriptor (3), one end of a Unix stream socket pair;
//   the new version writes "loaded\n" to it once and closes it.
#pragma once

#include <optional>
#include <string_view>

#include "quorvane/support/unique_fd.hpp"
#include "shell/app.hpp"

namespace quorvane {

inline constexpr const char* restart_handover_variable = "QUORVANE_RESTART_HANDOVER";
inline constexpr int restart_handover_descriptor = 3;
inline constexpr std::string_view restart_report = "loaded\n";

class RestartHandover {
public:
    // The channel this process was started with, if it was. Called once by
    // the process entry before any thread starts: the variable is removed,
    // so nothing this process starts sees it, and the descriptor is closed
    // on exec, so no helper process holds it. A variable that names no
    // Unix stream socket is ignored (and the descriptor left alone).
    static std::optional<RestartHandover> take();

    explicit RestartHandover(UniqueFd channel) : channel_(std::move(channel)) {}

    // Writes the report and closes the channel; later calls do nothing.
    // A channel whose other end is gone is no failure.
    void report_loaded();

private:
    UniqueFd channel_;
};

// Reports on `handover` once the main window's page has loaded (the
// window's first `PageLoaded`). Call it on the main thread once the main
// window exists; without one the channel closes unreported at once.
void report_when_main_page_loads(const AppHandle& app, RestartHandover handover);

}  // namespace quorvane
