// quorvane-install-bundle <package file> <bundle>
//
// The privileged replacement step: run as root through pkexec when the
// installed bundle lies in a folder its user may not write to. It installs
// the package over the one bundle it lies in itself (<bundle>/bin), with
// the same checked unpacking and atomic swap as an unprivileged update,
// and nothing else: any other bundle path, a package that is not a plain
// file or not a bundle of the shell is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "install/bundle_install.hpp"
#include "install/bundle_path.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/support/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;

// Far above any real package; keeps a wrong file from exhausting memory.
constexpr off_t largest_package = off_t{1} << 30;

int refuse(const std::string& text) {
    std::fprintf(stderr, "quorvane-install-bundle: %s\n", text.c_str());
    return 1;
}

// Reads a plain file (never through a symlink) to its end.
quorvane::Result<std::vector<std::uint8_t>> read_package(const fs::path& path) {
    using quorvane::fail;
    quorvane::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail("cannot open the package " + path.string() + ": " + quorvane::os_error(errno));
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largest_package) {
        return fail("the package " + path.string() + " is not a plain file of a package's size");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return fail("cannot read the package " + path.string());
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return refuse("usage: quorvane-install-bundle <package file> <bundle>");
    const fs::path package_file(argv[1]);
    const fs::path bundle(argv[2]);
    const fs::path own_bundle = quorvane::bundle_path_of(quorvane::running_executable());
    if (own_bundle.empty() || bundle != own_bundle) {
        return refuse("refusing to replace " + bundle.string() + ": only the bundle this helper lies in is replaced");
    }
    if (!package_file.is_absolute()) return refuse("the package path must be absolute");
    auto package = read_package(package_file);
    if (!package) return refuse(package.error());
    umask(022);
    // The previous bundle stays beside the new one (root's, like the bundle)
    // until the next update removes it: the shell may not remove or put it
    // back itself here.
    auto installed = quorvane::install_bundle(*package, bundle, {.keep_previous = true});
    if (!installed) return refuse(installed.error());
    return 0;
}
