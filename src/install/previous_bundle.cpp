#include "install/previous_bundle.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "install/bundle_swap.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

namespace fs = std::filesystem;

fs::path previous_bundle_folder(const fs::path& bundle) {
    return bundle.parent_path() / concat(".", bundle.filename().string(), ".previous");
}

// A fixed name inside the folder: the two-rename swap moves the bundle it
// replaces beside the kept one as "previous", which must not be its name.
fs::path previous_bundle(const fs::path& bundle) { return previous_bundle_folder(bundle) / "bundle"; }

bool has_previous_bundle(const fs::path& bundle) {
    std::error_code error;
    return fs::symlink_status(previous_bundle(bundle), error).type() == fs::file_type::directory;
}

namespace {

Result<KeptBundle> identity_of(const fs::path& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return fail(concat("cannot read ", folder.string(), ": ", os_error(errno)));
    if (!S_ISDIR(info.st_mode)) return fail(concat(folder.string(), " is not a folder"));
    return KeptBundle{info.st_dev, info.st_ino, info.st_uid};
}

// Why the folder at `folder` is not `kept`; nothing when it is.
std::optional<std::string> differs_from(const fs::path& folder, const KeptBundle& kept) {
    auto found = identity_of(folder);
    if (!found) return found.error();
    if (found->owner != kept.owner) {
        return concat(folder.string(), " belongs to the user with id ", found->owner,
                      ", but the previous bundle this installation kept there belonged to the user with id ",
                      kept.owner);
    }
    if (found->device != kept.device || found->inode != kept.inode) {
        return concat(folder.string(), " is another folder than the previous bundle this installation kept there");
    }
    return std::nullopt;
}

}  // namespace

Result<KeptBundle> keep_previous_bundle(const fs::path& previous, const fs::path& bundle) {
    const fs::path folder = previous_bundle_folder(bundle);
    // Readable like the bundle, so that a user who may not put it back (a
    // bundle of root's) can still be told where it is.
    if (mkdir(folder.c_str(), 0755) != 0)
        return fail(concat("could not create ", folder.string(), ": ", os_error(errno)));
    if (std::rename(previous.c_str(), previous_bundle(bundle).c_str()) != 0) {
        const int moving = errno;
        rmdir(folder.c_str());
        return fail(concat("could not keep the previous bundle in ", folder.string(), ": ", os_error(moving)));
    }
    return identity_of(previous_bundle(bundle));
}

Result<KeptBundle> find_previous_bundle(const fs::path& bundle) { return identity_of(previous_bundle(bundle)); }

bool is_kept_bundle(const fs::path& bundle, const KeptBundle& kept) {
    return !differs_from(previous_bundle(bundle), kept);
}

Result<void> discard_previous_bundle(const fs::path& bundle) {
    const fs::path folder = previous_bundle_folder(bundle);
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return fail(concat("could not remove ", folder.string(), ": ", error.message()));
    return {};
}

Result<void> discard_previous_bundle(const fs::path& bundle, const KeptBundle& kept) {
    if (auto other = differs_from(previous_bundle(bundle), kept)) return fail(std::move(*other));
    return discard_previous_bundle(bundle);
}

Result<void> put_back_previous_bundle(const fs::path& bundle, const KeptBundle& kept) {
    if (!has_previous_bundle(bundle)) return fail(concat("no previous version is kept beside ", bundle.string()));
    // Only the folder this installation kept: whatever else lies there now
    // (put there by another program or user) is never made the bundle.
    if (auto other = differs_from(previous_bundle(bundle), kept)) {
        return fail(concat(*other, ", so it is not put back"));
    }
    // Said plainly up front: the swap's own text would speak of a new bundle.
    const fs::path folder = bundle.parent_path();
    if (access(folder.c_str(), W_OK) != 0)
        return fail(concat("cannot change ", folder.string(), ": ", os_error(errno)));
    auto swapped = swap_in_bundle(previous_bundle(bundle), bundle);
    if (!swapped) return swapped;
    // Changed between the check and the exchange: exchanged back.
    if (auto other = differs_from(bundle, kept)) {
        auto back = swap_in_bundle(previous_bundle(bundle), bundle);
        return fail(concat(*other, ", so it is not put back",
                           back ? std::string() : concat("; the new version could not be moved back: ", back.error())));
    }
    // The bundle that came out lies in the kept bundle's folder now.
    (void)discard_previous_bundle(bundle);
    return {};
}

}  // namespace quorvane
