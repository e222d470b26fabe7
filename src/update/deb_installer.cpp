/*
 * Builds the installer from two closures: an outer one that checks the update in the shell's own
 * process, and a privileged step that is called only when those checks have passed. The package's
 * kind comes first, then the record's version is parsed and compared with the control data read
 * from the package.
 */
#include "update/deb_installer.hpp"

#include "install/bundle_path.hpp"
#include "install/deb_package.hpp"
#include "quorvane/os/process.hpp"
#include "quorvane/semver/semver.hpp"
#include "quorvane/text/concat.hpp"
#include "update/privileged_install.hpp"

namespace quorvane {

PackageInstaller deb_installer(PrivilegedDebInstall privileged) {
    return [privileged = std::move(privileged)](std::span<const std::uint8_t> package,
                                                const UpdateRecord& record) -> Result<void> {
        if (!is_debian_package(package)) return fail(std::string(not_a_deb_error));
        // The signature verified and its release statement named this
        // version (updater.cpp): the package itself must say the same, or a
        // signed package of another name or version would be installed.
        auto version = semver::parse(record.version);
        if (!version) return fail(concat("invalid value for `version` (", record.version, "): ", version.error()));
        auto control = read_deb_control(package);
        if (!control) return propagate(control);
        if (auto fits = check_deb_control(*control, *version); !fits) return fits;
        return privileged(package, record.signature);
    };
}

PrivilegedDebInstall pkexec_deb_install(std::filesystem::path helper) {
    // The closure owns `helper`, but `package` is only a view whose bytes must last until the call
    // returns.
    return [helper = std::move(helper)](std::span<const std::uint8_t> package, const std::string& signature) {
        return run_helper_as_root(helper, {}, signature, package);
    };
}

PackageInstaller make_deb_installer() {
    // The helper's path is fixed when the installer is made, from the running executable's
    // directory and not from a PATH search.
    return deb_installer(pkexec_deb_install(os::running_executable().parent_path() / deb_helper_name));
}

Result<void> refuse_debian_package(std::span<const std::uint8_t> package) {
    if (is_debian_package(package)) return fail(std::string(deb_for_bundle_error));
    return {};
}

}  // namespace quorvane
