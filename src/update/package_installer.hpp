// What download_and_install hands the verified package to: the bundle
// installer, with the privileged step of this platform.
#pragma once

#include "install/bundle_install.hpp"
#include "install/previous_bundle.hpp"
#include "update/updater.hpp"

namespace quorvane {

// Installs the package over the record's bundle with `options`; a Debian
// package is refused before anything is written. What became of the
// replaced bundle goes to `previous`, when given.
PackageInstaller bundle_installer(InstallOptions options, PreviousBundle* previous = nullptr);

// The installer of this build: the bundle installer, keeping the previous
// bundle beside the new one (which it tells `previous`, for the rollback),
// and asking for administrator rights through the helper beside the running
// executable when the bundle's folder may not be written to.
PackageInstaller make_bundle_installer(PreviousBundle* previous = nullptr);

// The installer for a shell of `package_kind` ("deb", "app", ...): a shell
// installed from its Debian package installs Debian packages through its
// helper and never rewrites its files itself (`previous` stays
// PreviousBundle::Kind::None: dpkg keeps no previous version); every other
// kind is a bundle.
PackageInstaller make_package_installer(std::string_view package_kind, PreviousBundle* previous = nullptr);

}  // namespace quorvane
