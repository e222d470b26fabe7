#include "update/update_flow.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "install/bundle_path.hpp"
#include "quorvane/os/process.hpp"
#include "quorvane/semver/semver.hpp"
#include "quorvane/support/result.hpp"
#include "shell/dialog_wait.hpp"
#include "update/restart.hpp"
#include "update/update_module.hpp"
#include "update/update_window.hpp"

namespace quorvane {
namespace {

constexpr const char* check_title = "Check for Updates";
constexpr const char* failed_title = "Update Failed";

// Runs `step` with the work of the update module (update_module.hpp), which
// the first step of the first run loads: the network, signature and archive
// libraries come with it, not with the start.
template <typename Step>
auto with_update_work(Step step) -> decltype(step(std::declval<const UpdateWork&>())) {
    auto work = load_update_work(os::running_executable().parent_path());
    if (!work) return propagate(work);
    return step(**work);
}

// Shows `request` attached to the main window when that is open at the
// moment the box is built, and waits for the answer.
Result<platform::Result<bool>> await_message(const AppHandle& app, platform::MessageDialogRequest request) {
    request.label = std::string(update_dialog_label);
    return await_dialog<platform::Result<bool>>(
        app, [request = std::move(request)](platform::Backend& shell, auto done) mutable {
            request.parent = update_dialog_parent(shell);
            shell.show_message_dialog(request, std::move(done));
        });
}

void report_failure(const AppHandle& app, const char* title, const std::string& text, const std::string& error) {
    std::fprintf(stderr, "update check failed: %s\n", error.c_str());
    show_update_message(app, title, text);
}

}  // namespace

std::string check_failed_text(const std::string& error) { return "Could not check for updates.\n\n" + error; }

std::string up_to_date_text(const std::string& product_name, const std::string& current_version) {
    return product_name + " " + current_version + " is the latest version.";
}

std::string confirmation_text(const std::string& product_name, const std::string& new_version,
                              const std::string& current_version) {
    return product_name + " " + new_version + " is available \u2014 you have " + current_version +
           ".\n\nThe app will restart to finish installing.";
}

std::string install_failed_text(const std::string& error) { return "The update could not be installed.\n\n" + error; }

void show_update_message(const AppHandle& app, const std::string& title, const std::string& text) {
    (void)await_message(app, {title, text, std::nullopt, std::nullopt, std::nullopt});
}

bool ask_to_install(const AppHandle& app, const std::string& product_name, const std::string& new_version,
                    const std::string& current_version) {
    auto answer =
        await_message(app, {"Update Available", confirmation_text(product_name, new_version, current_version),
                            platform::MessageButtons{"Install and Restart", "Later"}, std::nullopt, std::nullopt});
    return answer && *answer && **answer;
}

UpdateSteps update_steps(const AppHandle& app) {
    return UpdateSteps{
        .create = [app]() -> Result<Updater> {
            // Every request of the run goes the way the desktop's proxy
            // settings say, as the pages' requests do.
            platform::ProxyResolver proxies;
            try {
                proxies = app.on_main([](platform::Backend& shell) { return shell.proxy_resolver(); });
            } catch (const std::exception&) {
                return fail(std::string("the window shell has stopped"));
            }
            return with_update_work([&](const UpdateWork& work) {
                return work.create(app.config(), bundle_path_of(os::running_executable()), proxies);
            });
        },
        .check =
            [](const Updater& updater) {
                return with_update_work([&](const UpdateWork& work) { return work.check(updater); });
            },
        .install =
            [](const Updater& updater, const UpdateRecord& record, const DownloadWatch& watch) {
                return with_update_work([&](const UpdateWork& work) { return work.install(updater, record, watch); });
            },
        .restart = [](const Updater& updater, const PreviousBundle& previous) -> Result<platform::AfterLoop> {
            auto plan = plan_restart(updater.bundle_path);
            if (!plan) return propagate(plan);
            // Kept (which folder), lost (why), or none: dpkg replaced a
            // packaged install and kept nothing to put back.
            plan->previous = previous;
            return platform::AfterLoop([plan = std::move(*plan)] { return restart_into_new_version(plan); });
        },
    };
}

void run_update_check(const AppHandle& app) { run_update_check(app, update_steps(app)); }

void run_update_check(const AppHandle& app, const UpdateSteps& steps) {
    const std::string product_name = app.config().package.name;
    const std::string current_version = semver::to_string(app.config().package.version);

    auto updater = steps.create();
    if (!updater) return report_failure(app, check_title, check_failed_text(updater.error()), updater.error());
    auto found = steps.check(*updater);
    if (!found) return report_failure(app, check_title, check_failed_text(found.error()), found.error());
    if (!*found) return show_update_message(app, check_title, up_to_date_text(product_name, current_version));

    const UpdateRecord& record = **found;
    if (!ask_to_install(app, product_name, record.version, current_version)) return;

    auto installed = [&] {
        UpdateWindow window(app, product_name);
        auto done = steps.install(*updater, record, window.watch());
        // Gone before a failure's box or the restart.
        window.close();
        return done;
    }();
    if (!installed && installed.error() == download_stopped_error) {
        // The user's own choice: the bundle is as it was, and no box says so.
        std::fprintf(stderr, "update cancelled: %s\n", installed.error().c_str());
        return;
    }
    if (!installed) {
        return report_failure(app, failed_title, install_failed_text(installed.error()), installed.error());
    }
    // The new version is in place: the loop ends and the new version starts
    // on trial (restart.hpp).
    auto next = steps.restart(*updater, *installed);
    platform::Result<> restarting = next ? platform::Result<>{} : propagate(next);
    try {
        if (next)
            restarting = app.on_main([&next](platform::Backend& shell) { return shell.restart(std::move(*next)); });
    } catch (const std::exception&) {
        // The loop ended before it could take the request.
        restarting = fail(std::string("the window shell has stopped"));
    }
    if (!restarting) {
        std::fprintf(stderr, "could not restart into the new version: %s\n", restarting.error().c_str());
    }
}

}  // namespace quorvane
