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

#include <cstdio>
#include <filesystem>
#include <string>

#include "install/bundle_install.hpp"
#include "install/bundle_path.hpp"
#include "install/deb_package.hpp"
#include "install/helper_input.hpp"
#include "install/root_owned_path.hpp"
#include "quorvane/os/process.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::concat;
using quorvane::fail;

// What this build trusts and is, fixed when it was built: the update key,
// the product and the version of the bundle the helper ships in.
constexpr quorvane::HelperTrust trust{QUORVANE_HELPER_PUBKEY, QUORVANE_HELPER_PRODUCT, QUORVANE_HELPER_VERSION};

int refuse(const std::string& text) {
    std::fprintf(stderr, "quorvane-install-bundle: %s\n", text.c_str());
    return 1;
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
    auto input = quorvane::read_helper_input();
    if (!input) return refuse(input.error());
    auto parts = quorvane::split_helper_input(*input);
    if (!parts) return refuse(parts.error());
    // Any package kind for this system: the helper replaces bundle folders
    // of every kind and cannot know its own.
    if (auto checked = quorvane::verify_helper_package(*parts, trust, std::nullopt); !checked) {
        return refuse(concat("refusing the update package: ", checked.error()));
    }
    if (quorvane::is_debian_package(parts->package)) {
        return refuse(
            "refusing the update package: it is a Debian package, which the system's package manager installs; a "
            "bundle is replaced only by a bundle package");
    }
    umask(022);
    // The previous bundle stays beside the new one (root's, like the bundle)
    // until the next update removes it: the shell may not remove or put it
    // back itself here.
    auto installed = quorvane::install_bundle(parts->package, bundle, {.keep_previous = true});
    if (!installed) return refuse(installed.error());
    if (installed->kind == quorvane::PreviousBundle::Kind::Lost) {
        // Installed all the same; the shell finds nothing kept to put back.
        std::fprintf(stderr, "quorvane-install-bundle: the previous bundle could not be kept: %s\n",
                     installed->why.c_str());
    }
    return 0;
}
