#include "install/bundle_swap.hpp"

#include <cerrno>
#include <cstdio>

#include "quorvane/os/file_system.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// The previous bundle goes here, beside the staged one, while the new one
// is renamed in.
fs::path aside_path(const fs::path& staged) { return staged.parent_path() / "previous"; }

Result<void> swap_by_renames(const fs::path& staged, const fs::path& bundle, const SwapObserver& observe) {
    const fs::path aside = aside_path(staged);
    // Between the two renames the bundle path is empty: should the process
    // end there, this line says where the previous bundle is.
    std::fprintf(stderr,
                 "moving the installed bundle %s aside to %s before the new one is moved in (its file system "
                 "cannot exchange two folders in one step)\n",
                 bundle.c_str(), aside.c_str());
    if (std::rename(bundle.c_str(), aside.c_str()) != 0) {
        return fail(concat("could not move the installed bundle aside: ", os_error(errno)));
    }
    if (observe) observe("moved aside");
    if (std::rename(staged.c_str(), bundle.c_str()) != 0) {
        const int moving_in = errno;
        if (std::rename(aside.c_str(), bundle.c_str()) != 0) {
            return fail(concat("could not move the new bundle into place: ", os_error(moving_in),
                               "; the previous bundle is kept at ", aside.string()));
        }
        return fail(concat("could not move the new bundle into place: ", os_error(moving_in)));
    }
    return {};
}

}  // namespace

Result<void> swap_in_bundle(const fs::path& staged, const fs::path& bundle, SwapMethod method,
                            const SwapObserver& observe) {
    if (method == SwapMethod::Exchange) {
        auto exchanged = os::exchange_paths(staged, bundle);
        if (!exchanged) return fail(concat("could not move the new bundle into place: ", exchanged.error()));
        if (*exchanged) return {};
    }
    return swap_by_renames(staged, bundle, observe);
}

}  // namespace quorvane
