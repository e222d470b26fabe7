#include "install/previous_bundle.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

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

Result<void> keep_previous_bundle(const fs::path& previous, const fs::path& bundle) {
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
    return {};
}

Result<void> discard_previous_bundle(const fs::path& bundle) {
    const fs::path folder = previous_bundle_folder(bundle);
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return fail(concat("could not remove ", folder.string(), ": ", error.message()));
    return {};
}

Result<void> put_back_previous_bundle(const fs::path& bundle) {
    if (!has_previous_bundle(bundle)) return fail(concat("no previous version is kept beside ", bundle.string()));
    // Said plainly up front: the swap's own text would speak of a new bundle.
    const fs::path folder = bundle.parent_path();
    if (access(folder.c_str(), W_OK) != 0)
        return fail(concat("cannot change ", folder.string(), ": ", os_error(errno)));
    auto swapped = swap_in_bundle(previous_bundle(bundle), bundle);
    if (!swapped) return swapped;
    // The bundle that came out lies in the kept bundle's folder now.
    (void)discard_previous_bundle(bundle);
    return {};
}

}  // namespace quorvane
