#include "config/package_kind.hpp"

namespace quorvane {

// Kept out of constant folding: the packaging step patches these bytes in the
// file, so the program must read them from memory at run time.
extern const char package_kind_marker[package_kind_marker_length + 1];
[[gnu::used]] const char package_kind_marker[package_kind_marker_length + 1] = "__QUORVANE_PACKAGE_KIND_UNK";

std::string package_kind_code() {
    const volatile char* marker = package_kind_marker;
    std::string code;
    for (std::size_t i = package_kind_prefix.size(); i < package_kind_marker_length; ++i) code += marker[i];
    return code;
}

PackageKind package_kind_from_code(std::string_view code) {
    if (code == "DEB") return PackageKind::Deb;
    if (code == "RPM") return PackageKind::Rpm;
    if (code == "APP") return PackageKind::AppImage;
    if (code == "MSI") return PackageKind::Msi;
    if (code == "NSS") return PackageKind::Nsis;
    return PackageKind::AppBundle;
}

PackageKind package_kind() { return package_kind_from_code(package_kind_code()); }

std::string_view package_kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::Deb:
            return "deb";
        case PackageKind::Rpm:
            return "rpm";
        case PackageKind::AppImage:
            return "appimage";
        case PackageKind::Msi:
            return "msi";
        case PackageKind::Nsis:
            return "nsis";
        case PackageKind::AppBundle:
            break;
    }
    return "app";
}

}  // namespace quorvane
