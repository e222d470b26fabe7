// The update check as the user experiences it: ask the feed, tell the outcome
// in message boxes, and on consent download, verify and install the new
// version, then restart into it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "install/previous_bundle.hpp"
#include "quorvane/support/result.hpp"
#include "shell/app.hpp"
#include "update/updater.hpp"

namespace quorvane {

// What one run does besides its dialogs. `update_steps` gives the real ones;
// tests hand in their own.
struct UpdateSteps {
    std::function<Result<Updater>()> create;
    std::function<Result<std::optional<UpdateRecord>>(const Updater&)> check;
    // Downloads, verifies and installs over the updater's bundle, telling
    // `watch` how far it has come; what became of the previous bundle. Its
    // stop flag ends it with download_stopped_error before the installation.
    std::function<Result<PreviousBundle>(const Updater&, const UpdateRecord&, const DownloadWatch&)> install;
    // After a successful installation, while this version still runs: what
    // the window shell runs once its loop has ended (`restart_into_new_version`
    // for the updater's bundle, putting back only the previous bundle the
    // installation kept). An error keeps this version running.
    std::function<Result<platform::AfterLoop>(const Updater&, const PreviousBundle&)> restart;
};

// The updater of this build for the bundle that holds the running
// executable, installing through the bundle installer; its requests go the
// way the window shell's proxy resolver says.
UpdateSteps update_steps(const AppHandle& app);

// One run of the update check; every failure ends in a message box. Run it
// as a task of the pool, never on the main thread. Once the user accepted,
// a progress window (update_window.hpp) shows the download and its steps;
// its "Cancel" stops the download, which ends the run with one line on
// standard error and no dialog. After a successful installation the
// application restarts into the new version, which has to show that it
// starts (restart.hpp). Its dialogs and window carry update_dialog_label.
void run_update_check(const AppHandle& app);
void run_update_check(const AppHandle& app, const UpdateSteps& steps);

// Shows a message box with the one "OK" button, attached to the main window
// if it is open, and waits until it is dismissed. A failing box is ignored.
void show_update_message(const AppHandle& app, const std::string& title, const std::string& text);

// Asks whether to install `new_version`; true only when the user pressed
// "Install and Restart". A failing box counts as declined.
bool ask_to_install(const AppHandle& app, const std::string& product_name, const std::string& new_version,
                    const std::string& current_version);

// The dialog texts.
std::string check_failed_text(const std::string& error);
std::string up_to_date_text(const std::string& product_name, const std::string& current_version);
std::string confirmation_text(const std::string& product_name, const std::string& new_version,
                              const std::string& current_version);
std::string install_failed_text(const std::string& error);

}  // namespace quorvane
