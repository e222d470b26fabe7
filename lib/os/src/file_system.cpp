#include "quorvane/os/file_system.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "quorvane/support/file_io.hpp"
#include "quorvane/support/unique_fd.hpp"

namespace quorvane::os {

namespace fs = std::filesystem;

void sync_file_system(const fs::path& folder) {
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
#if defined(__linux__)
    syncfs(fd.get());
#elif defined(__APPLE__)
    // Not yet run on macOS. fsync leaves the data in the drive's cache;
    // F_FULLFSYNC asks the drive to write it out, and some file systems
    // (network ones) refuse it, where fsync is the best there is.
    if (fcntl(fd.get(), F_FULLFSYNC) != 0) fsync(fd.get());
#else
    fsync(fd.get());
#endif
}

Result<bool> exchange_paths(const fs::path& first, const fs::path& second) {
#if defined(__linux__)
    if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return true;
    // File systems without the exchange answer EINVAL; old kernels ENOSYS.
    if (errno == EINVAL || errno == ENOSYS) return false;
    return fail(os_error(errno));
#elif defined(__APPLE__)
    // Not yet run on macOS. renamex_np (10.12 and later) swaps in one step on
    // APFS; HFS+ and others answer ENOTSUP.
    if (renamex_np(first.c_str(), second.c_str(), RENAME_SWAP) == 0) return true;
    if (errno == ENOTSUP || errno == EINVAL) return false;
    return fail(os_error(errno));
#else
    (void)first;
    (void)second;
    return false;
#endif
}

}  // namespace quorvane::os
