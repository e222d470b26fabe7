// What download_and_install hands the verified package to: the bundle
// installer, with the privileged step of this platform.
#pragma once

#include "install/bundle_install.hpp"
#include "update/updater.hpp"

namespace quorvane {

// Installs the package over the record's bundle with `options`.
PackageInstaller bundle_installer(InstallOptions options);

// The installer of this build: the bundle installer, keeping the previous
// bundle beside the new one, and asking for administrator rights through the
// helper beside the running executable when the bundle's folder may not be
// written to.
PackageInstaller make_bundle_installer();

}  // namespace quorvane
