// The update flow on the test backend: its dialogs, diagnostic lines and
// restart, with the feed, the download and the installation played by the
// test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "quorvane/text/concat.hpp"
#include "run.hpp"
#include "shell/builtin_configuration.hpp"
#include "started_app.hpp"
#include "update/update_flow.hpp"
#include "update/update_module.hpp"

namespace quorvane {
namespace {

using platform::MessageButtons;
using platform::MessageDialogRequest;
using testing_support::start_app;

const std::string product_version = "Quorvane Tessarine 1.0.0";
const MessageButtons install_buttons{"Install and Restart", "Later"};

UpdateRecord offered(const std::string& version) {
    UpdateRecord record;
    record.version = version;
    record.current_version = "1.0.0";
    record.bundle_path = "/opt/tessarine";
    return record;
}

// A feed and installer the test scripts; counts what the flow asked of it.
struct ScriptedUpdate {
    std::expected<void, std::string> created;
    std::expected<std::optional<UpdateRecord>, std::string> checked = std::optional<UpdateRecord>{};
    std::expected<PreviousBundle, std::string> installed = PreviousBundle{PreviousBundle::Kind::Kept, {1, 2, 3}, {}};
    int installs = 0;

    UpdateSteps steps() {
        return UpdateSteps{
            .create = [this]() -> std::expected<Updater, std::string> {
                if (!created) return std::unexpected(created.error());
                return Updater{{}, {}, "/opt/tessarine", {}};
            },
            .check = [this](const Updater&) { return checked; },
            .install =
                [this](const Updater&, const UpdateRecord&) {
                    ++installs;
                    return installed;
                },
            .restart = [this](const Updater& updater, const PreviousBundle& previous) -> Result<platform::AfterLoop> {
                if (!restart_planned) return std::unexpected(restart_planned.error());
                handed_over.push_back(previous);
                return platform::AfterLoop([this, bundle = updater.bundle_path] {
                    started.push_back((bundle / "bin/quorvane-shell").string());
                    return 0;
                });
            },
        };
    }

    std::expected<void, std::string> restart_planned;
    std::vector<std::string> started;         // what the restart started once the loop had ended
    std::vector<PreviousBundle> handed_over;  // what the installation told the restart
};

struct Outcome {
    std::vector<MessageDialogRequest> dialogs;
    std::vector<std::string> restarts;
    std::string standard_error;
};

// Runs one update check as a task would, playing the main thread meanwhile.
Outcome run_check(testing_support::StartedApp& started, ScriptedUpdate& update) {
    testing::internal::CaptureStderr();
    auto run = std::async(std::launch::async, [&] { run_update_check(started.handle(), update.steps()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        started.backend.drain();
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the update check did not end";
            break;
        }
    }
    run.wait();
    started.backend.drain();
    // The loop ends for the restart, if one was asked for.
    started.backend.finish_restart();
    return {started.backend.message_dialogs(), update.started, testing::internal::GetCapturedStderr()};
}

MessageDialogRequest box(std::string title, std::string text, std::optional<MessageButtons> buttons = std::nullopt) {
    return {std::move(title), std::move(text), std::move(buttons), "main"};
}

TEST(UpdateFlow, TellsEachOutcomeInItsDialog) {
    const std::string confirm_text = std::string("Quorvane Tessarine 1.2.0 is available \xE2\x80\x94 you have 1.0.0.") +
                                     "\n\nThe app will restart to finish installing.";
    struct Case {
        const char* name;
        std::function<void(ScriptedUpdate&)> script;
        std::vector<std::optional<bool>> answers;  // nothing: the box fails
        std::vector<MessageDialogRequest> dialogs;
        std::string standard_error;
        int installs;
        bool restarted;
    };
    const Case cases[] = {
        {"updater cannot be created",
         [](ScriptedUpdate& u) { u.created = std::unexpected("Updater does not have any endpoints set."); },
         {},
         {box("Check for Updates", "Could not check for updates.\n\nUpdater does not have any endpoints set.")},
         "update check failed: Updater does not have any endpoints set.\n",
         0,
         false},
        {"check fails",
         [](ScriptedUpdate& u) { u.checked = std::unexpected("Could not connect to server"); },
         {},
         {box("Check for Updates", "Could not check for updates.\n\nCould not connect to server")},
         "update check failed: Could not connect to server\n",
         0,
         false},
        {"nothing newer",
         [](ScriptedUpdate&) {},
         {},
         {box("Check for Updates", product_version + " is the latest version.")},
         "",
         0,
         false},
        {"the user declines",
         [](ScriptedUpdate& u) { u.checked = offered("1.2.0"); },
         {false},
         {box("Update Available", confirm_text, install_buttons)},
         "",
         0,
         false},
        {"the confirmation box fails",
         [](ScriptedUpdate& u) { u.checked = offered("1.2.0"); },
         {std::nullopt},
         {box("Update Available", confirm_text, install_buttons)},
         "",
         0,
         false},
        {"installation fails",
         [](ScriptedUpdate& u) {
             u.checked = offered("1.2.0");
             u.installed = std::unexpected("The signature verification failed");
         },
         {true},
         {box("Update Available", confirm_text, install_buttons),
          box("Update Failed", "The update could not be installed.\n\nThe signature verification failed")},
         "update check failed: The signature verification failed\n",
         1,
         false},
        {"installed",
         [](ScriptedUpdate& u) { u.checked = offered("1.2.0"); },
         {true},
         {box("Update Available", confirm_text, install_buttons)},
         "",
         1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = start_app([&](platform::testing::TestBackend& backend) {
            for (const auto& answer : c.answers) {
                if (answer)
                    backend.queue_message_dialog_answer(*answer);
                else
                    backend.queue_message_dialog_answer(std::unexpected(std::string("no display")));
            }
        });
        ScriptedUpdate update;
        c.script(update);
        const auto outcome = run_check(*started, update);
        EXPECT_EQ(outcome.dialogs, c.dialogs);
        EXPECT_EQ(outcome.standard_error, c.standard_error);
        EXPECT_EQ(update.installs, c.installs);
        EXPECT_EQ(outcome.restarts, c.restarted ? std::vector<std::string>{"/opt/tessarine/bin/quorvane-shell"}
                                                : std::vector<std::string>{});
    }
}

// The rollback puts back only what the installation kept: the restart is
// handed exactly that, or why nothing was kept.
TEST(UpdateFlow, TheRestartIsToldWhatTheInstallationKept) {
    for (const PreviousBundle& previous : {PreviousBundle{PreviousBundle::Kind::Kept, {7, 42, 1000}, {}},
                                           PreviousBundle{PreviousBundle::Kind::Lost, {}, "could not keep it"}}) {
        auto started =
            start_app([](platform::testing::TestBackend& backend) { backend.queue_message_dialog_answer(true); });
        ScriptedUpdate update;
        update.checked = std::optional<UpdateRecord>{offered("1.2.0")};
        update.installed = previous;
        run_check(*started, update);
        ASSERT_EQ(update.handed_over.size(), 1u);
        EXPECT_EQ(update.handed_over[0].kind, previous.kind);
        EXPECT_EQ(update.handed_over[0].kept.device, previous.kept.device);
        EXPECT_EQ(update.handed_over[0].kept.inode, previous.kept.inode);
        EXPECT_EQ(update.handed_over[0].kept.owner, previous.kept.owner);
        EXPECT_EQ(update.handed_over[0].why, previous.why);
    }
}

TEST(UpdateFlow, DialogsStandAloneWithoutTheMainWindow) {
    auto started = start_app();
    ASSERT_TRUE(started->backend.close_window("main"));
    started->backend.drain();
    ScriptedUpdate update;
    const auto outcome = run_check(*started, update);
    ASSERT_EQ(outcome.dialogs.size(), 1u);
    EXPECT_EQ(outcome.dialogs[0].parent, std::nullopt);
    EXPECT_EQ(outcome.dialogs[0].text, product_version + " is the latest version.");
}

TEST(UpdateFlow, AFailingMessageBoxEndsTheRunQuietly) {
    auto started =
        start_app([](platform::testing::TestBackend& backend) { backend.fail("message_dialog", "*", "no display"); });
    ScriptedUpdate update;
    update.checked = std::unexpected("Could not connect to server");
    const auto outcome = run_check(*started, update);
    EXPECT_EQ(outcome.dialogs.size(), 1u);
    EXPECT_EQ(outcome.standard_error, "update check failed: Could not connect to server\n");
}

TEST(UpdateFlow, ARestartTheShellRefusesIsReported) {
    auto started = start_app([](platform::testing::TestBackend& backend) {
        backend.queue_message_dialog_answer(true);
        backend.fail("restart", "*", "cannot start /opt/tessarine/bin/quorvane-shell: No such file or directory");
    });
    ScriptedUpdate update;
    update.checked = offered("1.1.0");
    const auto outcome = run_check(*started, update);
    EXPECT_EQ(update.installs, 1);
    EXPECT_EQ(outcome.dialogs.size(), 1u);
    EXPECT_EQ(outcome.standard_error,
              "could not restart into the new version: cannot start /opt/tessarine/bin/quorvane-shell: No such file or "
              "directory\n");
}

TEST(UpdateFlow, ARestartThatCannotBePlannedKeepsThisVersionRunning) {
    auto started =
        start_app([](platform::testing::TestBackend& backend) { backend.queue_message_dialog_answer(true); });
    ScriptedUpdate update;
    update.checked = offered("1.1.0");
    update.restart_planned = std::unexpected("cannot start /opt/tessarine/bin/quorvane-shell: Permission denied");
    const auto outcome = run_check(*started, update);
    EXPECT_EQ(update.installs, 1);
    EXPECT_EQ(started->backend.restarts(), 0u);
    EXPECT_TRUE(outcome.restarts.empty());
    EXPECT_EQ(outcome.standard_error,
              "could not restart into the new version: cannot start /opt/tessarine/bin/quorvane-shell: Permission "
              "denied\n");
}

TEST(UpdateFlow, VersionLineNamesTheProductAndVersion) { EXPECT_EQ(version_line(), product_version); }

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The work that needs the network, signature and archive libraries comes
// from the update module, beside the executable.
TEST(UpdateModule, LoadsTheWorkFromItsFolderOrSaysWhyNot) {
    const auto folder = std::filesystem::temp_directory_path() / ("update-module-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{folder};
    const std::string prefix = "could not load the updater: ";

    auto missing = load_update_work(folder);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with(prefix + (folder / "quorvane-updater.so").string())) << missing.error();

    std::ofstream(folder / "quorvane-updater.so") << "not a module";
    auto not_a_module = load_update_work(folder);
    ASSERT_FALSE(not_a_module);
    EXPECT_TRUE(not_a_module.error().starts_with(prefix)) << not_a_module.error();

    auto unknown = load_update_work({});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), prefix + "the running executable's folder is unknown");
}

#ifdef QUORVANE_UPDATE_MODULE_DIR
TEST(UpdateModule, TheBuiltModuleCreatesThisBuildsUpdater) {
    auto work = load_update_work(QUORVANE_UPDATE_MODULE_DIR);
    ASSERT_TRUE(work) << work.error();
    auto again = load_update_work(QUORVANE_UPDATE_MODULE_DIR);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*work, *again) << "loaded twice";

    const Configuration config = materialise_configuration();
    platform::testing::TestBackend shell;
    shell.set_proxies({"http://proxy.quorvane.localhost:3128"});
    auto updater = (*work)->create(config, "/opt/tessarine", shell.proxy_resolver());
    ASSERT_TRUE(updater) << updater.error();
    // The module's updater asks the shell's resolver, across the module's edge.
    ASSERT_TRUE(updater->http.proxies);
    EXPECT_EQ(updater->http.proxies("https://tessarine.quorvane.localhost/"),
              (std::vector<std::string>{"http://proxy.quorvane.localhost:3128"}));
    EXPECT_EQ(shell.log(), (std::vector<std::string>{"proxy_lookup https://tessarine.quorvane.localhost/"}));
    EXPECT_EQ(updater->bundle_path, "/opt/tessarine");
    EXPECT_EQ(updater->settings.endpoints.size(), 1u);
}

// The module's check asks the shell's resolver before it sends anything: a
// lookup that fails ends the check with its text, and nothing goes direct.
TEST(UpdateModule, TheCheckAsksTheShellsResolverFirst) {
    auto work = load_update_work(QUORVANE_UPDATE_MODULE_DIR);
    ASSERT_TRUE(work) << work.error();
    platform::testing::TestBackend shell;
    shell.fail("proxy_lookup", "*", "the proxy configuration script could not be read");
    auto updater = (*work)->create(materialise_configuration(), "/opt/tessarine", shell.proxy_resolver());
    ASSERT_TRUE(updater) << updater.error();
    auto checked = (*work)->check(*updater);
    ASSERT_FALSE(checked);
    const auto log = shell.log();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_TRUE(log[0].starts_with("proxy_lookup https://")) << log[0];
    const std::string feed = log[0].substr(std::string("proxy_lookup ").size());
    EXPECT_EQ(checked.error(), "could not find out which proxy to use for " + feed +
                                   ": the proxy configuration script could not be read");
}

// The package manager replaced the files while this shell ran: the module
// beside it is of another build, whose layouts may differ. It is refused,
// nothing of it called, and the user asked to restart; the update check shows
// that text and writes it on standard error.
TEST(UpdateModule, AModuleOfAnotherBuildIsRefusedWithAPlainText) {
    const std::string restart = concat(
        "The app was replaced by another build while it was running, so it cannot check for updates now. "
        "Restart the app to check for updates. (This copy is build ",
        update_build_id(), ", its update module is build another-build.)");
    auto other = load_update_work(QUORVANE_OTHER_BUILD_MODULE_DIR);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), restart);
    // Asked again, the same answer: the refused module is not kept.
    auto again = load_update_work(QUORVANE_OTHER_BUILD_MODULE_DIR);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), restart);
    // This build's own module still loads beside it.
    ASSERT_TRUE(load_update_work(QUORVANE_UPDATE_MODULE_DIR));

    // What the user sees, and the log.
    ScriptedUpdate update;
    update.created = std::unexpected(other.error());
    auto started = start_app();
    const auto outcome = run_check(*started, update);
    EXPECT_EQ(
        outcome.dialogs,
        (std::vector<MessageDialogRequest>{box("Check for Updates", "Could not check for updates.\n\n" + restart)}));
    EXPECT_EQ(outcome.standard_error, "update check failed: " + restart + "\n");
}
#endif

}  // namespace
}  // namespace quorvane
