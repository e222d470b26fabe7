#include "install/bundle_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "install/bundle_path.hpp"
#include "install/bundle_unpack.hpp"
#include "install/previous_bundle.hpp"
#include "install/staging_folder.hpp"
#include "quorvane/os/file_system.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/support/unique_fd.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Flushes the folder's own entries (fsync); best effort, like every sync
// here.
void sync_folder(const fs::path& folder) {
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) fsync(fd.get());
}

Result<void> check_is_bundle(const fs::path& folder, std::string_view what) {
    std::error_code error;
    const auto status = fs::symlink_status(folder / bundle_executable, error);
    if (error || status.type() != fs::file_type::regular ||
        (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
        return fail(concat(what, " holds no executable ", bundle_executable, ", so it is no bundle of the shell"));
    }
    return {};
}

// What becomes of the previous bundle, from the result of keeping it.
PreviousBundle previous_from(const Result<KeptBundle>& kept) {
    if (!kept) return {PreviousBundle::Kind::Lost, {}, kept.error()};
    return {PreviousBundle::Kind::Kept, *kept, {}};
}

// The privileged step, in another process, is handed the package in memory;
// nothing is written to a place another program could change it in. It
// keeps the previous bundle in a folder only root may change, so what is
// found kept there once it has ended is what it kept.
Result<PreviousBundle> install_privileged(std::span<const std::uint8_t> package, const fs::path& bundle,
                                          const InstallOptions& options) {
    if (!options.privileged) return fail(std::string(privileged_replace_error));
    if (auto replaced = options.privileged(package, bundle); !replaced) {
        // The user is shown the one text; why it failed goes to the log.
        std::fprintf(stderr, "the privileged step failed: %s\n", replaced.error().c_str());
        return fail(std::string(privileged_replace_error));
    }
    if (!options.keep_previous) return PreviousBundle{};
    return previous_from(find_previous_bundle(bundle));
}

}  // namespace

Result<PreviousBundle> install_bundle(std::span<const std::uint8_t> package, const fs::path& bundle,
                                      const InstallOptions& options) {
    if (bundle.empty()) return fail(std::string(not_in_bundle_error));
    auto step = [&options](std::string_view name) {
        if (options.observe) options.observe(name);
    };
    std::error_code error;
    if (fs::symlink_status(bundle, error).type() != fs::file_type::directory) {
        return fail(concat("the installed bundle ", bundle.string(), " is not a folder"));
    }

    // The staging folder lies beside the bundle: same file system, so the
    // swap is a rename, wherever the system's temporary folder lies. Its
    // path has no symlink in it (the unpacking refuses to write through one).
    const fs::path folder = fs::weakly_canonical(bundle.parent_path(), error);
    if (error) return fail(concat("could not find the folder of ", bundle.string(), ": ", error.message()));
    const fs::path staging_prefix = folder / concat(".", bundle.filename().string(), ".update-");
    StagingFolder::remove_stale(staging_prefix);
    auto staging = StagingFolder::create(staging_prefix);
    if (!staging) {
        if (staging.error() == EACCES || staging.error() == EPERM) return install_privileged(package, bundle, options);
        return fail(concat("could not create a folder beside ", bundle.string(), ": ", os_error(staging.error())));
    }
    step("staged");
    // A bundle kept by an earlier update is no longer wanted (that update's
    // new version is the one installed now).
    if (auto discarded = discard_previous_bundle(bundle); !discarded) return propagate(discarded);
    const fs::path staged = staging->path() / "new";
    if (mkdir(staged.c_str(), 0755) != 0)
        return fail(concat("could not create ", staged.string(), ": ", os_error(errno)));

    auto unpacked = unpack_bundle(
        package, staged, [&step](std::string_view entry) { step(concat("unpacked ", entry)); }, options.limits);
    if (unpacked) unpacked = check_is_bundle(staged, "the update package");
    if (!unpacked) return propagate(unpacked);
    step("unpacked");
    // The new bundle's contents reach the disk before it takes the bundle's
    // place, so a power loss cannot leave a bundle of empty files.
    os::sync_file_system(staging->path());
    step("synced");

    auto swapped = swap_in_bundle(staged, bundle, options.swap, options.observe);
    if (!swapped) {
        // The previous bundle stays where the swap left it when it is not
        // back in place (whatever else now lies at the bundle path).
        if (fs::symlink_status(bundle, error).type() != fs::file_type::directory ||
            fs::symlink_status(staging->path() / "previous", error).type() != fs::file_type::not_found) {
            staging->release();
        }
        return propagate(swapped);
    }
    sync_folder(bundle.parent_path());
    step("swapped");
    // A new modification time tells the desktop the bundle has changed.
    utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
    PreviousBundle previous;
    if (options.keep_previous) {
        // The exchange leaves the previous bundle where the staged one was;
        // two renames leave it beside that. Failing to keep it costs the
        // chance to put it back (it goes with the staging folder), which the
        // answer tells the rollback.
        const fs::path aside = fs::exists(staged, error) ? staged : staging->path() / "previous";
        previous = previous_from(keep_previous_bundle(aside, bundle));
        if (previous.kind == PreviousBundle::Kind::Kept) step("kept previous");
    }
    staging->remove();
    step("removed");
    return previous;
}

}  // namespace quorvane
