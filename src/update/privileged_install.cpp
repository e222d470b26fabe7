#include "update/privileged_install.hpp"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <cerrno>

#include <string>
#include <vector>

#include "install/root_owned_path.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/support/unique_fd.hpp"
#include "quorvane/text/concat.hpp"

extern char** environ;

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Sends every byte, stopping quietly when the reader has gone (the program
// refused or the prompt was cancelled: its exit status says so).
void send_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
}

// Runs `arguments` (the first an absolute path: PATH is never searched) with `input` on its standard
// input, through a socket only this process holds the other end of, and
// waits for it; its exit status.
Result<int> run_with_input(const std::vector<std::string>& arguments,
                           const std::vector<std::span<const std::uint8_t>>& input) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return fail(concat("could not run ", arguments.front(), ": ", os_error(errno)));
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    shutdown(ours.get(), SHUT_RD);
    shutdown(theirs.get(), SHUT_WR);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    theirs.reset();
    if (spawned != 0) return fail(concat("could not run ", arguments.front(), ": ", os_error(spawned)));

    for (const auto& part : input) send_all(ours.get(), part);
    ours.reset();

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(concat("could not wait for ", arguments.front(), ": ", os_error(errno)));
    }
    if (!WIFEXITED(status)) return fail(concat(arguments.front(), " ended by signal ", WTERMSIG(status)));
    return WEXITSTATUS(status);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<void> run_helper_as_root(const fs::path& helper, const std::vector<std::string>& arguments,
                                std::string_view signature, std::span<const std::uint8_t> package,
                                const fs::path& pkexec) {
    // Whatever lies at this path runs as root once an administrator agrees:
    // never one that another user could have put there.
    if (auto held = check_root_owned_path(helper); !held) {
        return fail(concat("refusing to run ", helper.string(), " as root: ", held.error()));
    }
    // pkexec's own text agent would wait on a terminal: the desktop's
    // authentication agent asks, or nobody does.
    std::vector<std::string> command{pkexec.string(), "--disable-internal-agent", helper.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string line = concat(signature, "\n");
    auto status = run_with_input(command, {bytes_of(line), package});
    if (!status) return fail(std::move(status.error()));
    if (*status != 0) return fail(concat("pkexec ", helper.string(), " failed with exit status ", *status));
    return {};
}

PrivilegedInstall pkexec_install(fs::path helper, std::string signature, fs::path pkexec) {
    return [helper = std::move(helper), signature = std::move(signature), pkexec = std::move(pkexec)](
               std::span<const std::uint8_t> package, const fs::path& bundle) -> Result<void> {
        return run_helper_as_root(helper, {bundle.string()}, signature, package, pkexec);
    };
}

}  // namespace quorvane
