#include "update/update_runs.hpp"

#include <utility>

#include "update/update_window.hpp"

namespace quorvane {

std::optional<UpdateRuns::Pass> UpdateRuns::try_start() {
    bool idle = false;
    if (!busy_->compare_exchange_strong(idle, true)) return std::nullopt;
    return Pass(busy_);
}

void start_update_check(const AppHandle& app, UpdateRuns& runs, UpdateStepsFor steps) {
    auto pass = runs.try_start();
    if (!pass) {
        // Between its dialogs (while it asks the feed) the run shows nothing
        // to bring forward.
        (void)app.shell().present_dialog(std::string(update_dialog_label));
        return;
    }
    // The pass goes with the task: released when the run ends, or when the
    // pool drops the task unrun.
    app.spawn([pass = std::move(*pass), steps = std::move(steps)](AppHandle task_app) {
        run_update_check(task_app, steps(task_app));
    });
}

}  // namespace quorvane
