#include "update/package_installer.hpp"

#include "install/bundle_path.hpp"
#include "quorvane/os/process.hpp"
#include "update/deb_installer.hpp"
#include "update/privileged_install.hpp"

namespace quorvane {

namespace {

// Installs `package` as a bundle and hands on what became of the previous one.
Result<void> install_as_bundle(std::span<const std::uint8_t> package, const UpdateRecord& record,
                               const InstallOptions& options, PreviousBundle* previous) {
    if (auto kind = refuse_debian_package(package); !kind) return kind;
    auto installed = install_bundle(package, record.bundle_path, options);
    if (!installed) return propagate(installed);
    if (previous != nullptr) *previous = std::move(*installed);
    return {};
}

}  // namespace

PackageInstaller bundle_installer(InstallOptions options, PreviousBundle* previous) {
    return [options = std::move(options), previous](std::span<const std::uint8_t> package, const UpdateRecord& record) {
        return install_as_bundle(package, record, options, previous);
    };
}

PackageInstaller make_bundle_installer(PreviousBundle* previous) {
    const auto helper = os::running_executable().parent_path() / install_helper_name;
    return [helper, previous](std::span<const std::uint8_t> package, const UpdateRecord& record) {
        // The helper is handed the signature this package was verified with
        // and verifies it again for itself. The previous bundle stays until
        // the new version has started (restart.hpp).
        return install_as_bundle(
            package, record,
            InstallOptions{.privileged = pkexec_install(helper, record.signature), .keep_previous = true}, previous);
    };
}

PackageInstaller make_package_installer(std::string_view package_kind, PreviousBundle* previous) {
    return package_kind == "deb" ? make_deb_installer() : make_bundle_installer(previous);
}

}  // namespace quorvane
