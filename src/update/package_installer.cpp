#include "update/package_installer.hpp"

#include "install/bundle_path.hpp"
#include "update/deb_installer.hpp"
#include "quorvane/os/process.hpp"
#include "update/privileged_install.hpp"

namespace quorvane {

PackageInstaller bundle_installer(InstallOptions options) {
    return [options = std::move(options)](std::span<const std::uint8_t> package, const UpdateRecord& record) {
        if (auto kind = refuse_debian_package(package); !kind) return kind;
        return install_bundle(package, record.bundle_path, options);
    };
}

PackageInstaller make_bundle_installer() {
    const auto helper = os::running_executable().parent_path() / install_helper_name;
    return [helper](std::span<const std::uint8_t> package, const UpdateRecord& record) {
        if (auto kind = refuse_debian_package(package); !kind) return kind;
        // The helper is handed the signature this package was verified with
        // and verifies it again for itself. The previous bundle stays until
        // the new version has started (restart.hpp).
        return install_bundle(
            package, record.bundle_path,
            InstallOptions{.privileged = pkexec_install(helper, record.signature), .keep_previous = true});
    };
}

PackageInstaller make_package_installer(std::string_view package_kind) {
    return package_kind == "deb" ? make_deb_installer() : make_bundle_installer();
}

}  // namespace quorvane
