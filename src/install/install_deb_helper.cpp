// quorvane-install-deb
//   standard input: the package's signature (base64 of its minisign
//   signature file, as the feed gives it) on one line, then the .deb
//
// The privileged step of updating a shell installed from its Debian
// package: run as root through pkexec, it installs a new version of the
// package with dpkg, so that the package manager knows every file and the
// version. It takes no arguments and trusts nothing it is handed: it reads
// the signature and the package into memory once, verifies them against the
// public key built into it, requires the signed release statement to name
// this product, a Debian package (or every kind) of this system and a
// version newer than its own, and the package's control file to name this
// package at that very version. Only then does it write those same bytes
// into a folder of its own that only root may enter, and run dpkg with
// fixed arguments on that copy.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "install/deb_package.hpp"
#include "install/helper_input.hpp"
#include "install/root_owned_path.hpp"
#include "install/staging_folder.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::concat;
using quorvane::fail;

// What this build trusts and is, fixed when it was built: the update key,
// the product and the version of the package the helper ships in.
constexpr quorvane::HelperTrust trust{QUORVANE_HELPER_PUBKEY, QUORVANE_HELPER_PRODUCT, QUORVANE_HELPER_VERSION};

// The verified package is copied beside the system's caches, into a new
// folder that only root may enter, removed when the helper ends.
constexpr std::string_view cache_folder = "/var/cache";
constexpr std::string_view copy_prefix = "/var/cache/quorvane-tessarine-update-";
constexpr std::string_view dpkg = "/usr/bin/dpkg";

int refuse(const std::string& text) {
    std::fprintf(stderr, "quorvane-install-deb: %s\n", text.c_str());
    return 1;
}

// Verifies the package against the built-in key, its release statement
// against this helper and its control file against the statement.
quorvane::Result<void> check_package(const quorvane::HelperInput& input) {
    auto statement = quorvane::verify_helper_package(input, trust, "deb");
    if (!statement) return quorvane::propagate(statement);
    auto control = quorvane::read_deb_control(input.package);
    if (!control) return quorvane::propagate(control);
    return quorvane::check_deb_control(*control, statement->version);
}

// Runs dpkg on `file` with fixed arguments and a fixed environment, its
// output on standard error; its exit status.
quorvane::Result<int> run_dpkg(const fs::path& file) {
    const std::string program(dpkg);
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--install"), const_cast<char*>("--"),
                    const_cast<char*>(path.c_str()), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                    const_cast<char*>("DEBIAN_FRONTEND=noninteractive"), const_cast<char*>("LC_ALL=C.UTF-8"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail(concat("cannot run ", program, ": ", quorvane::os_error(spawned)));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(concat("cannot wait for ", program, ": ", quorvane::os_error(errno)));
    }
    if (!WIFEXITED(status)) return fail(concat(program, " ended by signal ", WTERMSIG(status)));
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        return refuse(
            "usage: quorvane-install-deb, with the package's signature line and the package on standard input");
    }
    if (geteuid() != 0) return refuse("installing a Debian package needs root; run through pkexec");
    auto input = quorvane::read_helper_input();
    if (!input) return refuse(input.error());
    auto parts = quorvane::split_helper_input(*input);
    if (!parts) return refuse(parts.error());
    if (auto checked = check_package(*parts); !checked) {
        return refuse(concat("refusing the update package: ", checked.error()));
    }

    umask(077);
    if (auto held = quorvane::check_root_owned_path(std::string(cache_folder)); !held) {
        return refuse(concat("refusing to copy the update package into ", cache_folder, ": ", held.error()));
    }
    quorvane::StagingFolder::remove_stale(std::string(copy_prefix));
    auto folder = quorvane::StagingFolder::create(std::string(copy_prefix));
    if (!folder) {
        return refuse(concat("cannot make a folder for the update package in ", cache_folder, ": ",
                             quorvane::os_error(folder.error())));
    }
    const fs::path copy = folder->path() / concat(quorvane::deb_package_name, ".deb");
    const std::string_view bytes(reinterpret_cast<const char*>(parts->package.data()), parts->package.size());
    if (auto written = quorvane::write_whole_file(copy.string(), bytes); !written) {
        return refuse(concat("cannot copy the update package to ", copy.string(), ": ", written.error()));
    }
    auto status = run_dpkg(copy);
    if (!status) return refuse(status.error());
    if (*status != 0) return refuse(concat("dpkg could not install the update package (exit status ", *status, ")"));
    return 0;
}
