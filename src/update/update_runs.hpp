// One update run at a time: two accepted runs would download and install
// over each other. The menu's handler owns the one `UpdateRuns`; a run holds
// its pass until it ends, however it ends.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "shell/app.hpp"
#include "update/update_flow.hpp"

namespace quorvane {

class UpdateRuns {
public:
    // Marks the run under way while it lives; moving it hands that on.
    class Pass {
    public:
        explicit Pass(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
        Pass(Pass&&) noexcept = default;
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() {
            if (busy_) busy_->store(false);
        }

    private:
        std::shared_ptr<std::atomic<bool>> busy_;
    };

    // A pass when no run is under way; nothing while one is.
    std::optional<Pass> try_start();
    bool under_way() const { return busy_->load(); }

private:
    // Shared with the pass, which may outlive the handler at the end of the
    // process.
    std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

using UpdateStepsFor = std::function<UpdateSteps(const AppHandle&)>;

// Check for Updates…, on the main thread: starts `run_update_check` as a
// detached task when no run is under way; otherwise brings the running
// one's dialog or window to the front (when one is open) and starts nothing.
void start_update_check(const AppHandle& app, UpdateRuns& runs, UpdateStepsFor steps = update_steps);

}  // namespace quorvane
