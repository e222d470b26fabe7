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
#include "install/helper_input.hpp"
#include "install/package_limits.hpp"
#include "install/release_statement.hpp"
#include "install/root_owned_path.hpp"
#include "install/update_signature.hpp"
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

int refuse(const std::string& text) {
    std::fprintf(stderr, "quorvane-install-bundle: %s\n", text.c_str());
    return 1;
}

// Verifies the package against the built-in key and its release statement
// against this helper.
quorvane::Result<void> check_package(const quorvane::HelperInput& input) {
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
    const fs::path own_bundle = quorvane::bundle_path_of(quorvane::running_executable());
    if (own_bundle.empty() || bundle != own_bundle) {
        return refuse("refusing to replace " + bundle.string() + ": only the bundle this helper lies in is replaced");
    }
    if (auto held = quorvane::check_root_owned_path(bundle); !held) {
        return refuse(concat("refusing to replace ", bundle.string(), ": ", held.error(),
                             "; the bundle and every folder above it must belong to root and be writable by root "
                             "only"));
    }
    auto input = quorvane::read_helper_input();
    if (!input) return refuse(input.error());
    auto parts = quorvane::split_helper_input(*input);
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
