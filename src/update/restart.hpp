// The restart after an update. The new version starts as a child of this
// process and has to show that it works: its main window's page loads
// within the time limit. Then the previous bundle, kept beside the new one,
// is removed and this process ends. Otherwise the child is ended, the
// previous bundle is put back in one exchange, one line on standard error
// says so, and the previous version starts again in this process's place.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "install/previous_bundle.hpp"
#include "quorvane/support/result.hpp"
#include "update/new_version_trial.hpp"

namespace quorvane {

struct RestartPlan {
    std::filesystem::path bundle;        // holds the new version
    std::vector<std::string> arguments;  // this process's own, after the program name
    TrialLimits limits;
    // What the installation did with the previous bundle: kept beside the
    // new one (which folder it kept: only that one is put back), lost (why),
    // or none to keep (dpkg installed a new version of the package).
    PreviousBundle previous;
};

// The plan for the bundle that holds the new version, checked while the
// current version still runs: its executable can be started, and this
// process's own arguments are read for it. The new version gets the time
// limit of this build (60 seconds; test builds may set another).
Result<RestartPlan> plan_restart(const std::filesystem::path& bundle);

// Runs once the event loop has ended: the trial, then keeping the new
// version (answers 0, the exit status of this process) or putting the
// previous one back and starting it in this process's place (returns only
// when that fails, answering 1, after a line on standard error).
int restart_into_new_version(const RestartPlan& plan);

}  // namespace quorvane
