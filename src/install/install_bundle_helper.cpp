// quorvane-install-bundle <bundle>
//   standard input: the package's signature (base64 of its minisign
//   signature file, as the feed gives it) on one line, then the package
//
// The privileged replacement step: run as root through pkexec when the
// installed bundle lies in a folder its user may not write to. It trusts
// nothing it is handed. It replaces only the one bundle it lies in itself
// (<bundle>/bin), and only when no user but root could move that bundle or
// any folder above it. It reads the signature and the package into memory
// once, verifies them against the public key built into it, requires the
// signed release statement to name this product, this system and a version
// newer than its own, and unpacks from those same bytes, with the same
// checked unpacking and atomic swap as an unprivileged update.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/bundle_install.hpp"
#include "install/bundle_path.hpp"
#include "install/package_limits.hpp"
#include "install/release_statement.hpp"
#include "install/root_owned_path.hpp"
#include "install/update_signature.hpp"
#include "quorvane/os/process.hpp"
#include "quorvane/semver/semver.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::concat;
using quorvane::fail;

// What this build trusts and is, fixed when it was built: the update key,
// the product and the version of the bundle the helper ships in.
constexpr std::string_view update_public_key = QUORVANE_HELPER_PUBKEY;
constexpr std::string_view product = QUORVANE_HELPER_PRODUCT;
constexpr std::string_view own_version = QUORVANE_HELPER_VERSION;

// The package bound is shared with the updater's download (package_limits.hpp).
// A signature file with a long trusted comment, in base64, fits many times.
constexpr std::size_t longest_signature = 16 * 1024;

int refuse(const std::string& text) {
    std::fprintf(stderr, "quorvane-install-bundle: %s\n", text.c_str());
    return 1;
}

// Reads standard input (a pipe, a socket or a plain file) to its end.
quorvane::Result<std::vector<std::uint8_t>> read_input() {
    struct stat info {};
    if (fstat(STDIN_FILENO, &info) != 0 ||
        !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISREG(info.st_mode))) {
        return fail("the signature and the package must come on standard input, from a pipe or a plain file");
    }
    constexpr std::size_t bound = longest_signature + 1 + static_cast<std::size_t>(quorvane::largest_package);
    // A plain file is read in one go: room for all of it and one byte more,
    // which shows the end.
    std::vector<std::uint8_t> bytes(S_ISREG(info.st_mode) ? std::min(static_cast<std::size_t>(info.st_size), bound) + 1
                                                          : 64 * 1024);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > bound) {
                return fail(concat("the input is larger than a signature and a package may be (", bound, " bytes)"));
            }
            bytes.resize(std::min(bytes.size() * 2, bound + 1));
        }
        const ssize_t got = read(STDIN_FILENO, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(concat("cannot read standard input: ", quorvane::os_error(errno)));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

// The signature line and the package after it.
struct Input {
    std::string signature;
    std::span<const std::uint8_t> package;
};

quorvane::Result<Input> split_input(const std::vector<std::uint8_t>& bytes) {
    const auto line_end = std::find(bytes.begin(), bytes.begin() + std::min(bytes.size(), longest_signature + 1), '\n');
    if (line_end == bytes.end() || static_cast<std::size_t>(line_end - bytes.begin()) > longest_signature) {
        return fail("the input does not begin with the package's signature on a line of its own");
    }
    return Input{std::string(bytes.begin(), line_end), std::span(bytes).subspan(line_end - bytes.begin() + 1)};
}

// Verifies the package against the built-in key and its release statement
// against this helper.
quorvane::Result<void> check_package(const Input& input) {
    auto installed = quorvane::semver::parse(own_version);
    if (!installed) return fail(concat("this helper's own version ", own_version, " is not a version"));
    auto comment = quorvane::verify_update_package(update_public_key, input.signature, input.package);
    if (!comment) return quorvane::propagate(comment);
    auto statement = quorvane::check_release_statement(*comment, {.product = std::string(product),
                                                                  .os = std::string(quorvane::updater_os_name()),
                                                                  .arch = std::string(quorvane::updater_arch_name()),
                                                                  .package_kind = {},
                                                                  .installed = std::move(*installed),
                                                                  .offered = {}});
    if (!statement) return quorvane::propagate(statement);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return refuse(
            "usage: quorvane-install-bundle <bundle>, with the package's signature line and the package on standard "
            "input");
    }
    const fs::path bundle(argv[1]);
    const fs::path own_bundle = quorvane::bundle_path_of(quorvane::os::running_executable());
    if (own_bundle.empty() || bundle != own_bundle) {
        return refuse("refusing to replace " + bundle.string() + ": only the bundle this helper lies in is replaced");
    }
    if (auto held = quorvane::check_root_owned_path(bundle); !held) {
        return refuse(concat("refusing to replace ", bundle.string(), ": ", held.error(),
                             "; the bundle and every folder above it must belong to root and be writable by root "
                             "only"));
    }
    auto input = read_input();
    if (!input) return refuse(input.error());
    auto parts = split_input(*input);
    if (!parts) return refuse(parts.error());
    if (auto checked = check_package(*parts); !checked) {
        return refuse(concat("refusing the update package: ", checked.error()));
    }
    umask(022);
    // The previous bundle stays beside the new one (root's, like the bundle)
    // until the next update removes it: the shell may not remove or put it
    // back itself here.
    auto installed = quorvane::install_bundle(parts->package, bundle, {.keep_previous = true});
    if (!installed) return refuse(installed.error());
    return 0;
}
