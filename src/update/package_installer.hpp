// What download_and_install hands the verified package to: the bundle
// installer, with the privileged step of this platform.
#pragma once

#include "install/bundle_install.hpp"
#include "update/updater.hpp"

namespace quorvane {

// Installs the package over the record's bundle with `options`; a Debian
// package is refused before anything is written.
PackageInstaller bundle_installer(InstallOptions options);

// The installer of this build: the bundle installer, keeping the previous
// bundle beside the new one, and asking for administrator rights through the
// helper beside the running executable when the bundle's folder may not be
// written to.
PackageInstaller make_bundle_installer();

// The installer for a shell of `package_kind` ("deb", "app", ...): a shell
// installed from its Debian package installs Debian packages through its
// helper and never rewrites its files itself; every other kind is a bundle.
PackageInstaller make_package_installer(std::string_view package_kind);

}  // namespace quorvane
