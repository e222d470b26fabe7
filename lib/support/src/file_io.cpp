#include "quorvane/support/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "quorvane/support/unique_fd.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

std::string os_error(int number) { return concat(std::strerror(number), " (os error ", number, ")"); }

Result<void> write_whole_file(const std::string& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(os_error(errno));
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (written == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (fd.close() != 0) return fail(os_error(errno));
    return {};
}

namespace {

// "64 MiB" for a whole number of MiB, the bytes otherwise.
std::string size_text(std::size_t bytes) {
    return bytes % (std::size_t{1} << 20) == 0 ? concat(bytes >> 20, " MiB") : concat(bytes, " bytes");
}

}  // namespace

Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes, std::string_view name) {
    // Opened without waiting: a FIFO with no writer would hold open() forever
    // (and a device might wait for a carrier). Anything but a regular file is
    // refused before a byte is read, and a regular file is read as usual.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail(os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(concat(name, " is not a regular file"));
    const std::string too_large = concat(name, " is larger than ", size_text(max_bytes));
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(too_large);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error(errno));
    // The size is where reading starts, not where it stops: the file may
    // still grow, up to the bound. One byte more than expected shows the end.
    std::string contents(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == contents.size()) {
            if (done > max_bytes) return fail(too_large);
            contents.resize(std::min(max_bytes + 1, std::max(2 * done, std::size_t{1} << 16)));
        }
        const ssize_t got = ::read(fd.get(), contents.data() + done, contents.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    contents.resize(done);
    return contents;
}

}  // namespace quorvane
