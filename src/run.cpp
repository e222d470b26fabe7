#include "run.hpp"

#include "menu/app_menu.hpp"
#include "page/page_commands.hpp"
#include "page/services.hpp"
#include "quorvane/semver/semver.hpp"
#include "shell/background.hpp"
#include "shell/builtin_configuration.hpp"
#include "update/updater_service.hpp"

namespace quorvane {

Builder application_builder() {
    Builder builder;
    builder.menu(build_app_menu)
        .service(updater_service())
        .menu_event_handler(app_menu_handler())
        .service(dialog_service())
        .service(notification_service())
        .setup(on_setup)
        .commands(dispatch_page_command)
        .config(materialise_configuration());
    return builder;
}

std::string version_line() {
    const Configuration config = materialise_configuration();
    return config.package.name + " " + semver::to_string(config.package.version);
}

int run(platform::Backend& backend, std::optional<RestartHandover> handover) {
    return run_with(application_builder(), backend, std::move(handover));
}

}  // namespace quorvane
