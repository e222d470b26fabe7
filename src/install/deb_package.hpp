// A Debian package as an update: telling one from a bundle package, and
// reading the name, version and architecture its control file gives, so
// that both the shell and the privileged helper can refuse a signed package
// that is not the one the signature names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/semver/semver.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

// The name of this shell's Debian package.
inline constexpr std::string_view deb_package_name = "quorvane-tessarine";

// What a .deb's control file says of itself.
struct DebControl {
    std::string package;
    std::string version;
    std::string architecture;
};

// Whether `package` is a Debian binary package: an ar archive whose first
// member is debian-binary. Says nothing of whether the rest reads.
bool is_debian_package(std::span<const std::uint8_t> package);

// Reads the control file of a Debian binary package held in memory.
// Fails when the package or its control member does not read, or a field
// is missing.
Result<DebControl> read_deb_control(std::span<const std::uint8_t> package);

// The Debian version of a release: a pre-release sorts before its release
// in Debian through "~" (1.1.0-beta.1 is 1.1.0~beta.1); build metadata stays
// after "+".
std::string debian_version_of(const semver::Version& version);

// Debian's name for the architecture this executable was built for
// ("amd64" for x86_64).
std::string_view debian_architecture();

// Checks that the control file names this shell's package, at the signed
// version, for this architecture (or "all"). Each mismatch has a text of its
// own, naming what the package is and what it was signed as.
Result<void> check_deb_control(const DebControl& control, const semver::Version& signed_version);

}  // namespace quorvane
