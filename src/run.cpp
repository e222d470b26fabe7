#include "run.hpp"

#include "app_menu.hpp"
#include "background.hpp"
#include "page_commands.hpp"
#include "update_feed.hpp"

namespace quorvane {

Builder application_builder() {
    Builder builder;
    builder.menu(build_app_menu)
        .service({"updater", check_updater_settings})
        .menu_event_handler(on_menu_event)
        .service({"dialog", nullptr})
        .service({"notification", nullptr})
        .setup(on_setup)
        .commands(dispatch_page_command)
        .config(materialise_configuration());
    return builder;
}

int run(platform::Backend& backend) { return run_with(application_builder(), backend); }

}  // namespace quorvane
