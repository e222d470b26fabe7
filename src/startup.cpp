/*
 * Turns the registrations collected in a Builder into a running application. build_application
 * moves them into a shared context, checks the services, builds the menu and gives the backend its
 * callbacks; run_application then starts the loop, whose ready hook opens the windows and calls
 * the setup hook. The callbacks and hooks reach the configuration, services and shell through an
 * AppHandle. Build errors travel back as results, while errors inside the ready hook end the
 * process through fail_start_up.
 */
#include "startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "page/page_actions.hpp"
#include "page/page_bridge.hpp"
#include "page/services.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"
#include "shell/bring_forward.hpp"

namespace quorvane {

Builder& Builder::menu(MenuBuilder builder) {
    menu_builder = std::move(builder);
    registrations.push_back("menu builder");
    return *this;
}

Builder& Builder::service(Service added) {
    // The name has to be read before `added` is moved from on the next line.
    registrations.push_back("service " + added.name);
    services.push_back(std::move(added));
    return *this;
}

Builder& Builder::menu_event_handler(MenuEventHandler handler) {
    on_menu_event = std::move(handler);
    registrations.push_back("menu event handler");
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    on_setup = std::move(hook);
    registrations.push_back("setup hook");
    return *this;
}

Builder& Builder::commands(CommandDispatcher table) {
    dispatcher = std::move(table);
    registrations.push_back("page command table");
    return *this;
}

Builder& Builder::config(Configuration record) {
    configuration = std::move(record);
    registrations.push_back("configuration");
    return *this;
}

namespace {

// The window shell's own services follow the application's.
std::vector<Service> with_core_services(std::vector<Service> services) {
    services.push_back(window_service());
    services.push_back(webview_service());
    return services;
}

}  // namespace

Result<App> build_application(Builder builder, platform::Backend& backend) {
    // The configuration is the one registration that must be present; the menu builder, for one,
    // may be missing.
    if (!builder.configuration) return fail("no configuration was given");
    // From here on `builder` is partly moved from: of the parts used below, only menu_builder and
    // on_setup still hold their values.
    auto context = std::shared_ptr<AppContext>(new AppContext{backend,
                                                              std::move(*builder.configuration),
                                                              {},
                                                              std::move(builder.on_menu_event),
                                                              with_core_services(std::move(builder.services)),
                                                              std::move(builder.dispatcher)});
    AppHandle handle(context);
    const Configuration& config = handle.config();

    // Runs before the menu is built and the backend prepared, so a rejected setting stops the
    // build with neither begun. The first failing service decides the error.
    for (const auto& service : handle.services()) {
        if (!service.check_settings) continue;
        if (auto checked = service.check_settings(config); !checked) return propagate(checked);
    }

    platform::Menu menu;
    if (builder.menu_builder) {
        auto built = builder.menu_builder(handle);
        if (!built) return propagate(built);
        menu = std::move(*built);
    }

    // The callbacks capture copies of the handle, not references, because the local one ends with
    // this function.
    platform::AppSetup setup{
        .identifier = config.identifier,
        .product_name = config.product_name,
        .default_icon = config.default_icon,
        .window_icons = config.window_icons,
        .menu = std::move(menu),
        .on_menu =
            [handle](const std::string& id) {
                // Without a registered handler a menu choice is dropped here.
                if (handle.menu_event_handler()) handle.menu_event_handler()(handle, id);
            },
        .pinned_certificate = config.pinned_certificate,
        .on_page_message = [handle](platform::PageMessage message) { on_page_message(handle, std::move(message)); },
        .embedded_pages = [handle](const std::string& path) { return serve_embedded_page(handle.config(), path); },
        .bridge_script = page_bridge_script(),
        .page_scripts =
            [handle](const std::string& window_label) {
                return page_scripts(handle.services(), handle.config().access_policy, window_label);
            },
        .page_may =
            [handle](const platform::PageActionRequest& request) {
                return decide_page_action(handle.config().access_policy, request);
            },
        .on_download = [handle](platform::DownloadRequest request) { on_download(handle, std::move(request)); },
        .on_launched_again = [handle] { bring_main_window_forward(handle); },
    };
    if (auto prepared = backend.prepare(setup); !prepared) return propagate(prepared);
    return App{handle, std::move(builder.on_setup)};
}

int run_application(const App& app, std::optional<RestartHandover> handover) {
    // The loop's ready hook is copyable; the hand-over is not.
    auto pending = std::make_shared<std::optional<RestartHandover>>(std::move(handover));
    // `app` is captured by reference and must outlive the loop; in run_with it is a local that
    // lasts until run returns.
    return app.handle.shell().run([&app, pending] {
        for (const auto& window : app.handle.config().windows) {
            if (!window.create) continue;
            if (auto created = app.handle.shell().create_window(window); !created) {
                fail_start_up(concat("could not create the window `", window.label, "`: ", created.error()));
            }
        }
        // Placed after the loop above, so the configured windows have been created before the
        // report starts waiting for the main page.
        if (*pending) report_when_main_page_loads(app.handle, std::move(**pending));
        // Moving the hand-over out leaves the optional engaged around a moved-from value. The
        // reset empties it, and since copies of the hook share `pending`, none of them can report
        // a second time.
        pending->reset();
        if (app.on_setup) {
            if (auto done = app.on_setup(app.handle); !done) {
                fail_start_up(concat("the setup hook failed: ", done.error()));
            }
        }
    });
}

void fail_start_up(const std::string& description) {
    std::fprintf(stderr, "error while running the Quorvane shell: %s\n", description.c_str());
    // std::abort need not flush open streams, so the line is pushed out first.
    std::fflush(stderr);
    std::abort();
}

int run_with(Builder builder, platform::Backend& backend, std::optional<RestartHandover> handover) {
    auto app = build_application(std::move(builder), backend);
    // Does not return, so `*app` below is reached only with a built application.
    if (!app) fail_start_up(app.error());
    return run_application(*app, std::move(handover));
}

}  // namespace quorvane
