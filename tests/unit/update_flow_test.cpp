// The update flow on the test backend: its dialogs, diagnostic lines and
// restart, with the feed, the download and the installation played by the
// test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "quorvane/text/concat.hpp"
#include "run.hpp"
#include "shell/builtin_configuration.hpp"
#include "started_app.hpp"
#include "update/update_flow.hpp"
#include "update/update_module.hpp"
#include "update/update_runs.hpp"
#include "update/update_window.hpp"

namespace quorvane {
namespace {

using platform::MessageButtons;
using platform::MessageDialogRequest;
using testing_support::start_app;

// The expected dialog texts are built from this value, and the last UpdateFlow test holds it equal
// to version_line(), so a new version shows up there first.
const std::string product_version = "Quorvane Tessarine 1.0.0";
const MessageButtons install_buttons{"Install and Restart", "Later"};

// Sets the two versions named in the confirmation text and the bundle's path; the remaining fields
// keep their defaults.
UpdateRecord offered(const std::string& version) {
    UpdateRecord record;
    record.version = version;
    record.current_version = "1.0.0";
    record.bundle_path = "/opt/tessarine";
    return record;
}

// A feed and installer the test scripts; counts what the flow asked of it.
struct ScriptedUpdate {
    // Holds success until a test assigns an error, which then makes the create step fail.
    std::expected<void, std::string> created;
    // Three answers are possible: an error, a successful check without a record, which means
    // nothing newer, and a record to offer. The default is the middle one.
    std::expected<std::optional<UpdateRecord>, std::string> checked = std::optional<UpdateRecord>{};
    std::expected<PreviousBundle, std::string> installed = PreviousBundle{PreviousBundle::Kind::Kept, {1, 2, 3}, {}};
    int installs = 0;
    // Plays the download before `installed` is answered: what it tells the
    // watch, and whether it ends early (a stop).
    std::function<Result<void>(const DownloadWatch&)> download;
    // Holds the check until the test lets it go.
    std::optional<std::shared_future<void>> check_held;
    // Atomic because the run counts on its own thread while a test polls the value. The other
    // results are plain, as they are read only after the run has ended.
    std::atomic<int> creates = 0;

    // Every step captures `this`, so the ScriptedUpdate has to stay in place and outlive each run
    // that uses its steps.
    UpdateSteps steps() {
        return UpdateSteps{
            .create = [this]() -> std::expected<Updater, std::string> {
                // Counted before the scripted failure is looked at, so an attempt that fails
                // counts as well.
                ++creates;
                if (!created) return std::unexpected(created.error());
                return Updater{{}, {}, "/opt/tessarine", {}};
            },
            .check =
                [this](const Updater&) {
                    if (check_held) check_held->wait();
                    return checked;
                },
            .install = [this](const Updater&, const UpdateRecord&,
                              const DownloadWatch& watch) -> std::expected<PreviousBundle, std::string> {
                // Counts entries into the step, including those that a failed or stopped download
                // ends early. An error from the download is returned as the installation's error,
                // and `installed` is then never looked at.
                ++installs;
                if (download) {
                    if (auto downloaded = download(watch); !downloaded) return std::unexpected(downloaded.error());
                }
                return installed;
            },
            .restart = [this](const Updater& updater, const PreviousBundle& previous) -> Result<platform::AfterLoop> {
                // The restart has two halves. A planning error returns here, before anything is
                // handed over; otherwise the callable returned below does its work later, once the
                // loop has ended.
                if (!restart_planned) return std::unexpected(restart_planned.error());
                handed_over.push_back(previous);
                // The bundle path is copied into the callable because the updater is only a
                // reference here and may be gone by the time the loop ends.
                return platform::AfterLoop([this, bundle = updater.bundle_path] {
                    // Notes the path that would be started instead of starting a process.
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

// Runs one update check as a task would, playing the main thread meanwhile
// (`on_turn` after each of its turns).
Outcome run_check(testing_support::StartedApp& started, ScriptedUpdate& update,
                  const std::function<void()>& on_turn = {}) {
    // Capturing starts before the run so that its first line is included. It is a process-wide
    // state that must be ended before another capture starts, which the return statement does.
    testing::internal::CaptureStderr();
    // The run needs its own thread because it waits for things that this one, as the main thread,
    // has to do.
    auto run = std::async(std::launch::async, [&] { run_update_check(started.handle(), update.steps()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        // Work that the run hands to the main thread gets done only in these turns; without them
        // the run would wait for its dialogs until the deadline.
        started.backend.drain();
        if (on_turn) on_turn();
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the update check did not end";
            break;
        }
    }
    run.wait();
    // One more turn, for anything the run handed over just before it ended.
    started.backend.drain();
    // The loop ends for the restart, if one was asked for.
    started.backend.finish_restart();
    // `started` is read only after the restart has been finished, since the callable that fills it
    // runs there. Reading the captured text also ends the capture.
    return {started.backend.message_dialogs(), update.started, testing::internal::GetCapturedStderr()};
}

// Fills in what the expected dialogs have in common while the main window is open: it is their
// parent, and their label is "update". Without buttons the request leaves that field empty.
MessageDialogRequest box(std::string title, std::string text, std::optional<MessageButtons> buttons = std::nullopt) {
    return {std::move(title), std::move(text), std::move(buttons), "main", "update"};
}

TEST(UpdateFlow, TellsEachOutcomeInItsDialog) {
    // The three escaped bytes are a long dash in UTF-8. Both versions come from offered(): the new
    // one from its argument, and "1.0.0" from its fixed current version.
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
    // Failures to create the updater and to check share one box and one diagnostic line. Declining
    // and a confirmation box that fails also end alike, with no further box, no line and no
    // installation, so an update is installed only on a clear yes.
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
             // A failed installation gets a box of its own, "Update Failed", yet its diagnostic
             // line begins like that of a failed check.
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
            // Answers are used in the order they are queued, so they must follow the order of the
            // boxes that ask. Boxes that only inform need none.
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
        // The expected path is the updater's bundle path with the shell's place inside the bundle
        // added.
        EXPECT_EQ(outcome.restarts, c.restarted ? std::vector<std::string>{"/opt/tessarine/bin/quorvane-shell"}
                                                : std::vector<std::string>{});
    }
}

// The rollback puts back only what the installation kept: the restart is
// handed exactly that, or why nothing was kept.
TEST(UpdateFlow, TheRestartIsToldWhatTheInstallationKept) {
    // Kept carries three different numbers, so fields that were mixed up on the way would show.
    // Lost carries a reason instead, and the restart still goes ahead.
    for (const PreviousBundle& previous : {PreviousBundle{PreviousBundle::Kind::Kept, {7, 42, 1000}, {}},
                                           PreviousBundle{PreviousBundle::Kind::Lost, {}, "could not keep it"}}) {
        auto started =
            start_app([](platform::testing::TestBackend& backend) { backend.queue_message_dialog_answer(true); });
        ScriptedUpdate update;
        update.checked = std::optional<UpdateRecord>{offered("1.2.0")};
        update.installed = previous;
        run_check(*started, update);
        // Asserted because the lines below read the first entry. Exactly one also means the
        // restart was planned once.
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
    // The window is closed and the backend drained before the check starts, so the run finds no
    // parent for its box. The script is left at its default, nothing newer.
    ASSERT_TRUE(started->backend.close_window("main"));
    started->backend.drain();
    ScriptedUpdate update;
    const auto outcome = run_check(*started, update);
    ASSERT_EQ(outcome.dialogs.size(), 1u);
    EXPECT_EQ(outcome.dialogs[0].parent, std::nullopt);
    EXPECT_EQ(outcome.dialogs[0].text, product_version + " is the latest version.");
}

TEST(UpdateFlow, AFailingMessageBoxEndsTheRunQuietly) {
    // Every message box fails here. The one attempt is still recorded, and standard error holds
    // only the line about the check, so the box's own failure is neither retried nor reported.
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
        // The restart step plans successfully here and the shell then refuses to carry it out. The
        // installation has already happened, so the only box is the confirmation and the reason
        // goes to standard error.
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
    // In contrast to a refusal by the shell, this error comes from the restart step itself, before
    // the shell is asked. That is why the backend must count no restart, while the diagnostic line
    // begins the same way.
    update.restart_planned = std::unexpected("cannot start /opt/tessarine/bin/quorvane-shell: Permission denied");
    const auto outcome = run_check(*started, update);
    EXPECT_EQ(update.installs, 1);
    EXPECT_EQ(started->backend.restarts(), 0u);
    EXPECT_TRUE(outcome.restarts.empty());
    EXPECT_EQ(outcome.standard_error,
              "could not restart into the new version: cannot start /opt/tessarine/bin/quorvane-shell: Permission "
              "denied\n");
}

using platform::ProgressState;

// The position of the first log line that starts with `prefix`, or the
// log's size.
std::size_t logged_at(const std::vector<std::string>& log, std::string_view prefix) {
    // The result for a missing line is the log's size, which is larger than any real position.
    // Callers therefore test for presence with "less than the size".
    return std::ranges::find_if(log, [&](const std::string& line) { return line.starts_with(prefix); }) - log.begin();
}

// After "Install and Restart" the progress window shows the download, then
// the steps after it, and is gone before the restart or the failure's box.
TEST(UpdateFlow, TheProgressWindowShowsEachStageAndGoesFirst) {
    // The first state is there before any progress is reported and has no fraction. 3.2 of 12.0
    // gives about 0.267, compared exactly, so both sides must divide the same two numbers. The
    // last flag is true during the download and false from Verifying on.
    const std::vector<ProgressState> stages = {
        {"Downloading\u2026", std::nullopt, true}, {"3.2 MB of 12.0 MB", 3'200'000.0 / 12'000'000.0, true},
        {"12.0 MB of 12.0 MB", 1.0, true},         {"Verifying\u2026", std::nullopt, false},
        {"Installing\u2026", std::nullopt, false},
    };
    struct Case {
        const char* name;
        std::expected<PreviousBundle, std::string> installed;
        std::string after;  // the log line that follows the window's end
    };
    const Case cases[] = {
        {"installed", PreviousBundle{PreviousBundle::Kind::Kept, {1, 2, 3}, {}}, "restart"},
        {"installation fails", std::unexpected("could not write the bundle"), "message_dialog Update Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started =
            start_app([](platform::testing::TestBackend& backend) { backend.queue_message_dialog_answer(true); });
        ScriptedUpdate update;
        update.checked = offered("1.2.0");
        update.installed = c.installed;
        // Both reports come without a pause between them, and both must be shown: the second is
        // the end of the download.
        update.download = [](const DownloadWatch& watch) -> Result<void> {
            watch.progress(3'200'000, 12'000'000);
            watch.progress(12'000'000, 12'000'000);
            watch.stage(UpdateStage::Verifying);
            watch.stage(UpdateStage::Installing);
            return {};
        };
        run_check(*started, update);
        const auto windows = started->backend.progress_windows();
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].request.title, "Updating Quorvane Tessarine");
        EXPECT_EQ(windows[0].request.label, "update");
        EXPECT_EQ(windows[0].request.parent, "main");
        EXPECT_EQ(windows[0].states, stages);
        EXPECT_FALSE(windows[0].open);
        const auto log = started->backend.log();
        // This comparison alone would also hold if the later line were missing, as its position
        // would then be the log's size. The check after it rules that out, and together they prove
        // that both lines exist in this order.
        EXPECT_LT(logged_at(log, "close_progress_window update"), logged_at(log, c.after));
        EXPECT_LT(logged_at(log, c.after), log.size());
    }
}

// "Cancel" while the package comes: the download is told to stop, no box
// follows, one line says so, and nothing is installed or restarted.
TEST(UpdateFlow, CancelDuringTheDownloadEndsTheRunWithOneLine) {
    auto started =
        start_app([](platform::testing::TestBackend& backend) { backend.queue_message_dialog_answer(true); });
    ScriptedUpdate update;
    update.checked = offered("1.2.0");
    // A flag of its own is needed because `installs` counts entering the step, which happens even
    // when the download is then stopped.
    bool installed = false;
    update.download = [&installed](const DownloadWatch& watch) -> Result<void> {
        watch.progress(1'000'000, 12'000'000);
        // As the HTTP client does: the stop flag ends the transfer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The ten-second limit is shorter than the twenty seconds run_check() allows, so a cancel
        // that never arrives ends as a failed expectation instead of a stuck run.
        while (!watch.stop->load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The loop also ends at its deadline, so the flag is read again. The flow tells a stop by
        // the user from a failure through this error: it writes the cancel line and shows no
        // "Update Failed" box.
        if (watch.stop->load()) return fail(std::string(download_stopped_error));
        installed = true;
        return {};
    };
    bool pressed = false;
    const auto outcome = run_check(*started, update, [&] {
        const auto windows = started->backend.progress_windows();
        // Cancel is pressed only once the window shows the first report, so the download is known
        // to be under way. After a successful press the turns that follow leave it alone.
        if (!pressed && !windows.empty() && windows[0].states.back().text == "1.0 MB of 12.0 MB") {
            pressed = started->backend.press_cancel("update");
        }
    });
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(installed);
    EXPECT_EQ(outcome.standard_error, "update cancelled: the download was stopped\n");
    EXPECT_EQ(outcome.dialogs.size(), 1u) << "only the confirmation";
    EXPECT_TRUE(outcome.restarts.empty());
    EXPECT_EQ(started->backend.restarts(), 0u);
    const auto windows = started->backend.progress_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_FALSE(windows[0].open);
}

// A shell that cannot show the window: the update goes on without it.
TEST(UpdateFlow, AnUpdateWithoutItsProgressWindowGoesOn) {
    auto started = start_app([](platform::testing::TestBackend& backend) {
        backend.queue_message_dialog_answer(true);
        // Only the progress window fails. That costs one line on standard error, and the
        // installation and the restart go on as usual.
        backend.fail("progress_window", "*", "no display");
    });
    ScriptedUpdate update;
    update.checked = offered("1.2.0");
    const auto outcome = run_check(*started, update);
    EXPECT_EQ(update.installs, 1);
    EXPECT_EQ(outcome.standard_error, "could not show the update's progress: no display\n");
    EXPECT_EQ(outcome.restarts, std::vector<std::string>{"/opt/tessarine/bin/quorvane-shell"});
}

// While a run is under way a second Check for Updates… starts nothing and
// brings the run's dialog forward; once it has ended, the next choice runs.
TEST(UpdateRuns, ASecondChoiceWhileOneRunsStartsNothing) {
    auto started = start_app();
    auto& backend = started->backend;
    ScriptedUpdate update;
    std::promise<void> release;
    // A shared future stays ready once released, so the first check waits for it and the check of
    // the later run passes straight through.
    update.check_held = release.get_future().share();
    // Whatever fails below, the held check ends, so the pool can wind down.
    struct LetGo {
        std::promise<void>& release;
        bool done = false;
        // The exchange makes a second call do nothing. Setting a promise twice throws, and from
        // the destructor that would end the program. Being declared after `started` and `release`,
        // this object is destroyed before them.
        void operator()() {
            if (!std::exchange(done, true)) release.set_value();
        }
        ~LetGo() { (*this)(); }
    } let_go{release};
    UpdateRuns runs;
    const auto steps = [&update](const AppHandle&) { return update.steps(); };
    // Plays the main thread until the condition holds or twenty seconds are over. The condition is
    // asked once more at the end, so the result is its state on return.
    const auto wait_for = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            backend.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };

    start_update_check(started->handle(), runs, steps);
    // The second choice must meet a run that is truly under way. Once the updater has been
    // created, that run can get no further than the held check.
    ASSERT_TRUE(wait_for([&] { return update.creates.load() == 1; }));
    start_update_check(started->handle(), runs, steps);
    EXPECT_TRUE(runs.under_way());
    // A second run started by mistake would need a moment to reach its create step; the pause
    // gives it time to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(update.creates.load(), 1) << "a second run started";
    EXPECT_LT(logged_at(backend.log(), "present_dialog update"), backend.log().size());

    let_go();
    ASSERT_TRUE(wait_for([&] { return !runs.under_way(); }));
    // Only the first run has shown a box, so the second choice was dropped and not kept for later.
    EXPECT_EQ(backend.message_dialogs().size(), 1u);
    start_update_check(started->handle(), runs, steps);
    // The count is part of the condition because "not under way" would also be true if the third
    // choice had started nothing.
    ASSERT_TRUE(wait_for([&] { return !runs.under_way() && update.creates.load() == 2; }));
}

TEST(UpdateRuns, APassIsReleasedWhenItEnds) {
    UpdateRuns runs;
    {
        auto first = runs.try_start();
        ASSERT_TRUE(first);
        // While a pass is held, another attempt gets an empty answer at once instead of waiting.
        EXPECT_FALSE(runs.try_start());
        // Ownership of the run goes with the move. Resetting the optional then destroys the
        // emptied pass, which must not release what `moved` still holds.
        auto moved = std::move(*first);
        first.reset();
        EXPECT_TRUE(runs.under_way()) << "the moved-from pass released the run";
    }
    EXPECT_FALSE(runs.under_way());
    EXPECT_TRUE(runs.try_start());
}

TEST(UpdateWindow, ProgressTexts) {
    struct Row {
        std::uint64_t received, total;
        const char* text;
    };
    // The unit follows the total when it is known, so 0 of 12000000 reads "0.0 MB", and MB starts
    // at 1000000 bytes. Halves round up: 3249999 gives 3.2 and 3250000 gives 3.3. Kilobytes are
    // whole, so 640 bytes become 1 kB. A total of 0 means that the size is unknown.
    const Row rows[] = {
        {0, 12'000'000, "0.0 MB of 12.0 MB"},
        {3'200'000, 12'000'000, "3.2 MB of 12.0 MB"},
        {3'249'999, 12'000'000, "3.2 MB of 12.0 MB"},
        {3'250'000, 12'000'000, "3.3 MB of 12.0 MB"},
        {12'000'000, 12'000'000, "12.0 MB of 12.0 MB"},
        {1'000'000, 1'000'000, "1.0 MB of 1.0 MB"},
        {120'400, 307'200, "120 kB of 307 kB"},
        {3'200'000, 0, "3.2 MB downloaded"},
        {640, 0, "1 kB downloaded"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(download_progress_text(row.received, row.total), row.text) << row.received << " of " << row.total;
    }
    // 3000000 / 12000000 is exactly 0.25, so the fraction can be compared directly. With a total
    // of 0 there is no fraction, which also avoids dividing by zero.
    EXPECT_EQ(download_state(3'000'000, 12'000'000), (ProgressState{"3.0 MB of 12.0 MB", 0.25, true}));
    EXPECT_EQ(download_state(3'000'000, 0), (ProgressState{"3.0 MB downloaded", std::nullopt, true}));
}

// The main thread hears of the download at most ten times a second, and
// always of its end.
TEST(UpdateWindow, TheThrottleLetsThroughTenReportsASecond) {
    using std::chrono::milliseconds;
    ProgressThrottle throttle;
    // The clock's zero is a deliberately awkward start: the first report must be admitted even
    // here, so the throttle cannot treat a time of zero as a report it has already let through.
    const ProgressThrottle::Clock::time_point start{};
    int admitted = 0;
    // Reports come at 0, 5, 10 and so on up to 995 ms, 200 in all. Those at 0, 100, 200 and so on
    // up to 900 pass, which makes ten.
    for (int ms = 0; ms < 1000; ms += 5) admitted += throttle.admit(start + milliseconds(ms), false) ? 1 : 0;
    EXPECT_EQ(admitted, 10);
    // Only 50 ms have gone by since the last admitted report at 900, so this one is held back. A
    // millisecond later the report marked as the end passes regardless of the interval.
    EXPECT_FALSE(throttle.admit(start + milliseconds(950), false));
    EXPECT_TRUE(throttle.admit(start + milliseconds(951), true));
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
    // Removes the folder also when an assertion returns from the test early.
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{folder};
    const std::string prefix = "could not load the updater: ";

    auto missing = load_update_work(folder);
    ASSERT_FALSE(missing);
    // Only the beginning is compared, up to the module's path, since the rest of the message is
    // left open here.
    EXPECT_TRUE(missing.error().starts_with(prefix + (folder / "quorvane-updater.so").string())) << missing.error();

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the module is loaded.
    std::ofstream(folder / "quorvane-updater.so") << "not a module";
    auto not_a_module = load_update_work(folder);
    ASSERT_FALSE(not_a_module);
    EXPECT_TRUE(not_a_module.error().starts_with(prefix)) << not_a_module.error();

    // An empty folder gets its own message. A bare file name would send the system's loader
    // through its search path, where it could find a different module.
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
    // Both calls must give the same address, so a module already loaded is shared and not set up a
    // second time.
    EXPECT_EQ(*work, *again) << "loaded twice";

    const Configuration config = materialise_configuration();
    platform::testing::TestBackend shell;
    // The address belongs to this shell alone, so finding it in the updater's answer below shows
    // that the lookup went through the resolver passed to create().
    shell.set_proxies({"http://proxy.quorvane.localhost:3128"});
    auto updater = (*work)->create(config, "/opt/tessarine", shell.proxy_resolver());
    ASSERT_TRUE(updater) << updater.error();
    // The module's updater asks the shell's resolver, across the module's edge.
    ASSERT_TRUE(updater->http.proxies);
    EXPECT_EQ(updater->http.proxies("https://tessarine.quorvane.localhost/"),
              (std::vector<std::string>{"http://proxy.quorvane.localhost:3128"}));
    // The log holds just the lookup made above, so creating the updater asked for no proxy by
    // itself.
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
    // The pattern matches every address, so the check cannot find one for which the lookup works.
    shell.fail("proxy_lookup", "*", "the proxy configuration script could not be read");
    auto updater = (*work)->create(materialise_configuration(), "/opt/tessarine", shell.proxy_resolver());
    ASSERT_TRUE(updater) << updater.error();
    auto checked = (*work)->check(*updater);
    ASSERT_FALSE(checked);
    const auto log = shell.log();
    // One line means that the check gave up after the first failed lookup. The assertion also
    // guards the reads of that line below.
    ASSERT_EQ(log.size(), 1u);
    ASSERT_TRUE(log[0].starts_with("proxy_lookup https://")) << log[0];
    // The feed's address is taken from the log, so the expected message follows the built-in
    // configuration without repeating it here.
    const std::string feed = log[0].substr(std::string("proxy_lookup ").size());
    EXPECT_EQ(checked.error(), "could not find out which proxy to use for " + feed +
                                   ": the proxy configuration script could not be read");
}

// The package manager replaced the files while this shell ran: the module
// beside it is of another build, whose layouts may differ. It is refused,
// nothing of it called, and the user asked to restart; the update check shows
// that text and writes it on standard error.
TEST(UpdateModule, AModuleOfAnotherBuildIsRefusedWithAPlainText) {
    // This build's id is asked for at run time because it differs between builds, while the other
    // module reports the fixed id "another-build".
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
    // The real refusal text is played back as a failed create step, so this part shows how the
    // flow presents it without loading a module again.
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
