// The update module's one exported function (update_module.hpp). Built into
// the module only, never into the executable.
#include "update/package_installer.hpp"
#include "update/update_module.hpp"
#include "update/updater.hpp"

namespace {

const quorvane::UpdateWork work{
    .create =
        [](const quorvane::Configuration& config, const std::filesystem::path& bundle_path,
           const quorvane::platform::ProxyResolver& proxies) {
            return quorvane::create_updater(config, bundle_path, proxies);
        },
    .check = [](const quorvane::Updater& updater) { return quorvane::check_for_update(updater); },
    .install = [](const quorvane::Updater& updater, const quorvane::UpdateRecord& record,
                  const quorvane::DownloadWatch& watch) -> quorvane::Result<quorvane::PreviousBundle> {
        quorvane::PreviousBundle previous;
        auto installed = quorvane::download_and_install(
            updater, record, quorvane::make_package_installer(updater.target.package_kind, &previous), watch);
        if (!installed) return quorvane::propagate(installed);
        return previous;
    },
};

}  // namespace

// The build identity the shell compares with its own before it calls the
// entry below (update_module.hpp).
extern "C" __attribute__((visibility("default"))) const char* quorvane_update_build() {
    return QUORVANE_UPDATE_BUILD_ID;
}

extern "C" __attribute__((visibility("default"))) const quorvane::UpdateWork* quorvane_update_work_v2() {
    return &work;
}
