/*
 * Starts a program as a child process with one end of a socket pair and watches that socket until
 * the child reports, ends, falls silent or runs out of time. The parent's loop alternates between
 * gathering bytes from the socket and looking for the child's exit, in short slices, so neither
 * can hold up the other. A child that reports is left running and unreaped; the other outcomes of
 * a started child return only once it has been reaped. The outcome can then be turned into a
 * sentence, given the same limits the trial ran with.
 */
#include "update/new_version_trial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/support/unique_fd.hpp"
#include "quorvane/text/concat.hpp"
#include "update/restart_handover.hpp"

extern char** environ;

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a child that closed the hand-over has to exit before it counts
// as silent, and how often a waiting loop looks.
constexpr milliseconds exit_after_closing{1000};
constexpr milliseconds look_every{50};

// This process's environment without any hand-over of its own, plus the
// child's.
std::vector<std::string> child_environment() {
    // The "=" is part of the prefix, so a variable whose name merely begins with the same text is
    // kept.
    const std::string prefix = concat(restart_handover_variable, "=");
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with(prefix)) entries.emplace_back(*entry);
    }
    entries.push_back(concat(prefix, restart_handover_descriptor));
    return entries;
}

// The pointers lead into the strings of `texts`, which must outlive them and not change
// afterwards. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The child's wait status once it has ended, without waiting for it.
std::optional<int> reap(pid_t child) {
    int status = 0;
    pid_t got = 0;
    do {
        got = waitpid(child, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // waitpid gives 0 while the child still runs. Once it gives the pid, that pid is free for
    // reuse, so the child must not be signalled or waited for again.
    if (got == child) return status;
    return std::nullopt;
}

// Asks the child to end, makes it end after `limits.end_within`, and reaps it.
void end_child(pid_t child, const TrialLimits& limits) {
    kill(child, SIGTERM);
    const auto deadline = Clock::now() + limits.end_within;
    while (Clock::now() < deadline) {
        if (reap(child)) return;
        std::this_thread::sleep_for(look_every);
    }
    // The child has not been reaped here, so its pid cannot belong to another process, even if it
    // ended just after the last look.
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

TrialOutcome ended_with(int status) {
    // waitpid is called without WUNTRACED, so a status means the child has ended: by a signal, or
    // else by exiting.
    if (WIFSIGNALED(status)) return {TrialOutcome::Kind::Signalled, WTERMSIG(status), {}};
    return {TrialOutcome::Kind::Exited, WEXITSTATUS(status), {}};
}

TrialOutcome not_started(std::string error) { return {TrialOutcome::Kind::NotStarted, 0, std::move(error)}; }

// Starts the child with `channel` as its hand-over; its pid, or why not.
Result<pid_t> start_child(const std::string& executable, const std::vector<std::string>& arguments,
                          const UniqueFd& channel) {
    std::vector<std::string> argv_texts{executable};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    auto argv = pointers_to(argv_texts);
    auto env_texts = child_environment();
    auto envp = pointers_to(env_texts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel.get(), restart_handover_descriptor);
    // Runs after the dup2 above: the channel's own number is higher than the hand-over's, so
    // closing first would remove the source of the copy.
    posix_spawn_file_actions_addclosefrom_np(&actions, restart_handover_descriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the calling thread's signal mask. With SIGTERM blocked there, the polite
    // request in end_child would have no effect until SIGKILL.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // What this process has written so far comes before anything the child writes.
    std::fflush(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail(concat("cannot start ", executable, ": ", os_error(spawned)));
    return child;
}

}  // namespace

TrialOutcome try_new_version(const std::string& executable, const std::vector<std::string>& arguments,
                             const TrialLimits& limits) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return not_started(concat("cannot make the hand-over: ", os_error(errno)));
    }
    UniqueFd ours(pair[0]);
    // Above the hand-over's own number, so that putting it there makes a
    // new descriptor (without close-on-exec) in the child.
    UniqueFd theirs(fcntl(pair[1], F_DUPFD_CLOEXEC, restart_handover_descriptor + 1));
    close(pair[1]);
    if (!theirs) return not_started(concat("cannot make the hand-over: ", os_error(errno)));

    auto child = start_child(executable, arguments, theirs);
    // While this process held a copy of the child's end, the read below would never see
    // end-of-file when the child closes its own.
    theirs.reset();
    if (!child) return not_started(child.error());

    const auto deadline = Clock::now() + limits.report_within;
    std::string heard;
    std::optional<Clock::time_point> closed_at;
    for (;;) {
        const auto now = Clock::now();
        // At most 50 ms, so that an exit is noticed soon: 3 s before the deadline this gives 50
        // ms, 20 ms before it 20 ms. Never negative, which poll would take as waiting without end.
        const auto slice =
            std::clamp(std::chrono::duration_cast<milliseconds>(deadline - now), milliseconds(0), look_every);
        pollfd channel{ours.get(), POLLIN, 0};
        const bool listening = !closed_at;
        // After closing, poll gets no descriptor and merely sleeps for the slice; a closed socket
        // would be ready at once each time and make the loop spin.
        if (poll(listening ? &channel : nullptr, listening ? 1 : 0, static_cast<int>(slice.count())) > 0) {
            char buffer[64];
            const ssize_t got = read(ours.get(), buffer, sizeof buffer);
            if (got > 0) heard.append(buffer, static_cast<std::size_t>(got));
            // Bytes are gathered because a stream may deliver the report in pieces. This comes
            // before the look for an exit, so a report just read counts even if the child has
            // ended since.
            if (heard.starts_with(restart_report)) return {TrialOutcome::Kind::Reported, 0, {}};
            // Closed, broken, or something other than the report.
            const bool failed = got < 0 && errno != EINTR && errno != EAGAIN;
            // An incomplete beginning of the report keeps the loop listening; the first byte that
            // departs from it ends that.
            if (got == 0 || failed || !restart_report.starts_with(heard)) closed_at = Clock::now();
        }
        // A child that exits also closes its socket, often a moment before it can be reaped. The
        // time allowed after closing lets it be told as Exited, with its status, rather than
        // Silent.
        if (auto status = reap(*child)) return ended_with(*status);
        if (closed_at && Clock::now() - *closed_at >= exit_after_closing) {
            end_child(*child, limits);
            return {TrialOutcome::Kind::Silent, 0, {}};
        }
        if (Clock::now() >= deadline) {
            // The call can thus last longer than `report_within`, by about `end_within` for a
            // child that ignores SIGTERM.
            end_child(*child, limits);
            return {TrialOutcome::Kind::TimedOut, 0, {}};
        }
    }
}

std::string describe_failed_trial(const TrialOutcome& outcome, const TrialLimits& limits) {
    switch (outcome.kind) {
        case TrialOutcome::Kind::Reported:
            return "the new version loaded its page";
        case TrialOutcome::Kind::Exited:
            return concat("the new version exited with status ", outcome.code, " before its page loaded");
        case TrialOutcome::Kind::Signalled:
            return concat("the new version was ended by signal ", outcome.code, " (", strsignal(outcome.code),
                          ") before its page loaded");
        case TrialOutcome::Kind::TimedOut: {
            const auto limit = limits.report_within.count();
            // 30000 reads as "30 seconds", 1500 as "1500 milliseconds", so no fraction is dropped.
            return limit % 1000 == 0 ? concat("the new version did not load its page within ", limit / 1000, " seconds")
                                     : concat("the new version did not load its page within ", limit, " milliseconds");
        }
        case TrialOutcome::Kind::Silent:
            return "the new version closed its hand-over before its page loaded";
        case TrialOutcome::Kind::NotStarted:
            return concat("the new version could not be started: ", outcome.error);
    }
    return "the new version did not start";
}

}  // namespace quorvane
