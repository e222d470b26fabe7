#include "update/restart.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "install/bundle_install.hpp"
#include "install/previous_bundle.hpp"
#include "quorvane/os/process.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// How long the new version has to load its page: generous, since its first
// start may meet a cold disk cache and a busy machine.
constexpr std::chrono::seconds time_limit{QUORVANE_RESTART_TIME_LIMIT};

// Replaces this process with `executable` and `arguments` (the program name
// becomes `executable`). Returns only when that fails, with the reason.
std::string replace_process(const std::string& executable, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(executable.c_str(), argv.data());
    return concat("cannot start ", executable, ": ", std::strerror(errno));
}

}  // namespace

Result<RestartPlan> plan_restart(const fs::path& bundle) {
    const fs::path executable = bundle / bundle_executable;
    if (!executable.is_absolute())
        return fail(concat("cannot start `", executable.string(), "`: not an absolute path"));
    if (::access(executable.c_str(), X_OK) != 0) {
        return fail(concat("cannot start ", executable.string(), ": ", std::strerror(errno)));
    }
    auto arguments = os::own_arguments();
    if (!arguments) return propagate(arguments);
    return RestartPlan{bundle, std::move(*arguments), TrialLimits{time_limit}, {}};
}

int restart_into_new_version(const RestartPlan& plan) {
    const std::string executable = (plan.bundle / bundle_executable).string();
    const TrialOutcome trial = try_new_version(executable, plan.arguments, plan.limits);
    const PreviousBundle& previous = plan.previous;
    if (trial.kind == TrialOutcome::Kind::Reported) {
        // The new version works: the previous one is no longer wanted. Where
        // this user may not remove it, the next update does; a folder that
        // is not the one kept stays where it is.
        if (previous.kind == PreviousBundle::Kind::Kept) (void)discard_previous_bundle(plan.bundle, previous.kept);
        return 0;
    }
    const std::string why = describe_failed_trial(trial, plan.limits);
    if (previous.kind == PreviousBundle::Kind::None) {
        std::fprintf(stderr,
                     "update not rolled back: %s; the package manager installed the new version and keeps no "
                     "previous one\n",
                     why.c_str());
        return 1;
    }
    if (previous.kind == PreviousBundle::Kind::Lost) {
        std::fprintf(stderr,
                     "update not rolled back: %s, and the previous version could not be put back: the installation "
                     "could not keep it: %s\n",
                     why.c_str(), previous.why.c_str());
        return 1;
    }
    if (auto restored = put_back_previous_bundle(plan.bundle, previous.kept); !restored) {
        const std::string kept = is_kept_bundle(plan.bundle, previous.kept)
                                     ? concat("; it is kept at ", previous_bundle(plan.bundle).string())
                                     : "";
        std::fprintf(stderr, "update not rolled back: %s, and the previous version could not be put back: %s%s\n",
                     why.c_str(), restored.error().c_str(), kept.c_str());
        return 1;
    }
    std::fprintf(stderr, "update rolled back: %s; the previous version is back in place and starts again\n",
                 why.c_str());
    const std::string error = replace_process(executable, plan.arguments);
    std::fprintf(stderr, "could not start the previous version again: %s\n", error.c_str());
    return 1;
}

}  // namespace quorvane
