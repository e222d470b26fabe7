// Installing an update of a shell that was installed from its Debian
// package: the verified .deb goes to the package's own privileged helper,
// which verifies it again and installs it with dpkg. The shell never
// rewrites the package's files itself, so the package manager keeps
// knowing every file and the version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/support/result.hpp"
#include "update/updater.hpp"

namespace quorvane {

// The helper's file name, installed beside the shell's executable.
inline constexpr std::string_view deb_helper_name = "quorvane-install-deb";

// A Debian-package shell offered anything but a .deb, and a bundle offered
// a .deb.
inline constexpr std::string_view not_a_deb_error =
    "This copy was installed from a Debian package and is updated only by a Debian package, so that the package "
    "manager keeps track of its files; the update offered is not a Debian package, and nothing was changed";
inline constexpr std::string_view deb_for_bundle_error =
    "This copy is an application bundle and is updated only by a bundle package; the update offered is a Debian "
    "package, which the system's package manager installs instead, and nothing was changed";

// Hands the verified package and its signature line to the privileged step.
using PrivilegedDebInstall =
    std::function<Result<void>(std::span<const std::uint8_t> package, const std::string& signature)>;

// Checks that the package is a .deb of this shell's package at the record's
// version for this architecture, then hands it to `privileged`.
PackageInstaller deb_installer(PrivilegedDebInstall privileged);

// The privileged step of this build: `pkexec <helper>` (no arguments), the
// signature line and the package on its standard input.
PrivilegedDebInstall pkexec_deb_install(std::filesystem::path helper);

// The installer of a Debian-package shell: deb_installer with the helper
// beside the running executable.
PackageInstaller make_deb_installer();

// Fails with deb_for_bundle_error when `package` is a Debian package.
Result<void> refuse_debian_package(std::span<const std::uint8_t> package);

}  // namespace quorvane
