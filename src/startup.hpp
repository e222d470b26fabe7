// Assembling the application on the window shell, building it and running its
// event loop.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "page/page_call.hpp"
#include "quorvane/support/result.hpp"
#include "shell/app.hpp"
#include "update/restart_handover.hpp"

namespace quorvane {

using MenuBuilder = std::function<Result<platform::Menu>(const AppHandle&)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;

// Collects the registrations; `registrations` records what was registered, in
// order, so that start-up can be inspected.
struct Builder {
    MenuBuilder menu_builder;
    std::vector<Service> services;
    MenuEventHandler on_menu_event;
    SetupHook on_setup;
    CommandDispatcher dispatcher;
    std::optional<Configuration> configuration;
    std::vector<std::string> registrations;

    Builder& menu(MenuBuilder builder);
    Builder& service(Service service);
    Builder& menu_event_handler(MenuEventHandler handler);
    Builder& setup(SetupHook hook);
    Builder& commands(CommandDispatcher dispatcher);
    Builder& config(Configuration config);
};

struct App {
    AppHandle handle;
    SetupHook on_setup;
};

// Checks the services' settings, builds the menu and prepares the backend.
// Nothing is shown yet.
Result<App> build_application(Builder builder, platform::Backend& backend);

// Runs the event loop: creates the configured windows once it is ready, calls
// the setup hook, and returns the loop's exit status. A process started by
// the restart after an update reports on `handover` once its main window's
// page has loaded.
int run_application(const App& app, std::optional<RestartHandover> handover = std::nullopt);

// The only fatal failure: writes "error while running the Quorvane shell: "
// and the description to standard error and aborts.
[[noreturn]] void fail_start_up(const std::string& description);

// Builds and runs; any failure to build is fatal.
int run_with(Builder builder, platform::Backend& backend, std::optional<RestartHandover> handover = std::nullopt);

}  // namespace quorvane
