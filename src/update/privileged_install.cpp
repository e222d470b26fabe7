#include "update/privileged_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>

#include <string>
#include <vector>

#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

extern char** environ;

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Runs `arguments` (the program found on PATH) with its input from
// /dev/null and waits for it; its exit status.
Result<int> run_and_wait(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail(concat("could not run ", arguments.front(), ": ", os_error(spawned)));

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(concat("could not wait for ", arguments.front(), ": ", os_error(errno)));
    }
    if (!WIFEXITED(status)) return fail(concat(arguments.front(), " ended by signal ", WTERMSIG(status)));
    return WEXITSTATUS(status);
}

}  // namespace

PrivilegedInstall pkexec_install(fs::path helper) {
    return [helper = std::move(helper)](const fs::path& package_file, const fs::path& bundle) -> Result<void> {
        // pkexec's own text agent would wait on a terminal: the desktop's
        // authentication agent asks, or nobody does.
        auto status = run_and_wait(
            {"pkexec", "--disable-internal-agent", helper.string(), package_file.string(), bundle.string()});
        if (!status) return fail(std::move(status.error()));
        if (*status != 0) return fail(concat("pkexec ", helper.string(), " failed with exit status ", *status));
        return {};
    };
}

}  // namespace quorvane
