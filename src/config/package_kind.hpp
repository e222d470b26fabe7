// The package-kind marker: a fixed text in the executable that a packaging step
// overwrites in place to say how the program was packaged.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

enum class PackageKind { AppBundle, Deb, Rpm, AppImage, Msi, Nsis };

// The 24 fixed characters that precede the three-letter kind code.
inline constexpr std::string_view package_kind_prefix = "__QUORVANE_PACKAGE_KIND_";
inline constexpr std::size_t package_kind_marker_length = 27;

// The code as this executable carries it now ("UNK" as built).
std::string package_kind_code();

// DEB, RPM, APP, MSI and NSS name their kinds; anything else is a bundle.
PackageKind package_kind_from_code(std::string_view code);
PackageKind package_kind();

// "deb", "rpm", "appimage", "msi", "nsis" or "app".
std::string_view package_kind_name(PackageKind kind);

}  // namespace quorvane
