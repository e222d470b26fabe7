// The new version's trial after an update: started as a child of the
// version that installed it, with the restart hand-over (restart_handover.hpp),
// and watched until it reports that its main window's page has loaded.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quorvane {

struct TrialLimits {
    // From the start until the report.
    std::chrono::milliseconds report_within;
    // After asking a child that did not report to end (SIGTERM), until it
    // is made to (SIGKILL).
    std::chrono::milliseconds end_within = std::chrono::seconds(5);
};

struct TrialOutcome {
    enum class Kind {
        Reported,    // its page loaded: the child lives on
        Exited,      // `code`: its exit status
        Signalled,   // `code`: the signal that ended it
        TimedOut,    // no report in time
        Silent,      // closed the hand-over without a report
        NotStarted,  // `error`: why it could not be started
    };
    Kind kind = Kind::NotStarted;
    int code = 0;
    std::string error;
};

// Starts `executable` with `arguments` (those after the program name) as a
// child: its standard streams are this process's, the hand-over its
// descriptor 3, and no other descriptor of this process reaches it. Waits
// until it reports, exits, closes the hand-over or time runs out. A child
// that did not report is ended and reaped before this returns.
TrialOutcome try_new_version(const std::string& executable, const std::vector<std::string>& arguments,
                             const TrialLimits& limits);

// Why the trial failed, in words for standard error: "the new version
// exited with status 3 before its page loaded" and the like.
std::string describe_failed_trial(const TrialOutcome& outcome, const TrialLimits& limits);

}  // namespace quorvane
