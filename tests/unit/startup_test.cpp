// Start-up: what is registered, in which order, and the fatal paths.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "quorvane/platform/testing/test_backend.hpp"
#include "run.hpp"
#include "startup.hpp"
#include "update/updater_service.hpp"

namespace quorvane {
namespace {

using platform::testing::TestBackend;

// Only the menu step of the ordinary application builder is swapped, so a build with this builder
// can fail for no other reason than a working one would. The same text must come out of
// build_application() unchanged and at the end of run_with()'s fatal message.
Builder failing_menu_builder() {
    Builder builder = application_builder();
    builder.menu_builder = [](const AppHandle&) -> std::expected<platform::Menu, std::string> {
        return std::unexpected(std::string("menu item could not be created"));
    };
    return builder;
}

// The braces replace the whole endpoint list with this one address, so the outcome of a build
// depends on it alone. Nothing is checked here; a bad address is refused when the application is
// built.
Builder builder_with_endpoint(const std::string& endpoint) {
    Builder builder = application_builder();
    builder.configuration->services["updater"]["endpoints"] = {endpoint};
    return builder;
}

// The whole list is compared, so adding, dropping or moving a registration fails here until the
// expected order is changed with it.
TEST(StartUp, RegistersInOrder) {
    EXPECT_EQ(application_builder().registrations,
              (std::vector<std::string>{"menu builder", "service updater", "menu event handler", "service dialog",
                                        "service notification", "setup hook", "page command table", "configuration"}));
}

TEST(StartUp, CreatesTheMainWindowThenRunsSetupOnce) {
    TestBackend backend;
    // This must come before run(): the background colour expected further down is the one painted
    // for Dark.
    backend.set_default_appearance(platform::Appearance::Dark);
    EXPECT_EQ(run(backend), 0);

    const auto log = backend.log();
    // The next checks index the first three lines, so a shorter log has to end the test here
    // rather than be read past its end.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "prepare");
    EXPECT_EQ(log[1], "run");
    EXPECT_EQ(log[2], "create_window main");
    // Setup painted the window for its appearance and subscribed once.
    EXPECT_EQ(std::count(log.begin(), log.end(), "listen main"), 1);
    const auto main = backend.window("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->settings.width, 1280);
    EXPECT_EQ(main->settings.min_height, 520);
    EXPECT_EQ(main->title, "Quorvane Tessarine");
    EXPECT_EQ(main->window_background, (platform::Colour{0x13, 0x17, 0x15, 0xFF}));

    const auto setup = backend.prepared();
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->identifier, "com.quorvane.tessarine");
    // At four bytes a pixel this is 4194304 / 4 = 1048576 pixels.
    EXPECT_EQ(setup->default_icon.rgba.size(), 4194304u);
    // The count is asserted before front() and back() are read. Those two then pin the order of
    // the list, 16 wide first and 256 wide last.
    ASSERT_EQ(setup->window_icons.size(), 7u);
    EXPECT_EQ(setup->window_icons.front().width, 16u);
    EXPECT_EQ(setup->window_icons.back().width, 256u);
    EXPECT_FALSE(setup->menu.items.empty());
}

// A handler on the main thread may use on_main like a task: the job runs at
// once instead of waiting for a turn of the loop the handler is holding up.
// From a task it still runs on the main thread.
TEST(StartUp, OnMainRunsInlineOnTheMainThreadAndHopsFromTasks) {
    TestBackend backend;
    auto app = build_application(application_builder(), backend);
    ASSERT_TRUE(app.has_value()) << app.error();
    const AppHandle handle = app->handle;
    const auto main_thread = std::this_thread::get_id();

    // No loop runs and nothing is drained at this point, so a job that was queued instead of run
    // at once would never give its answer. The count is 0 because building the application opens
    // no window.
    EXPECT_EQ(handle.on_main([](platform::Backend& shell) { return shell.window_labels().size(); }), 0u);
    EXPECT_EQ(handle.on_main([](platform::Backend&) { return std::this_thread::get_id(); }), main_thread);

    // The job needs a thread of its own: a deferred future would never report ready, and the loop
    // below would not end. That loop drains the backend between short waits because on_main() in
    // the task gets its result only once the main thread has run the job.
    auto from_task = std::async(std::launch::async, [handle] {
        return handle.on_main([](platform::Backend&) { return std::this_thread::get_id(); });
    });
    while (from_task.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) backend.drain();
    EXPECT_EQ(from_task.get(), main_thread);
}

// Each failure to build leaves the shell untouched: nothing prepared, no
// event loop, no window.
TEST(StartUp, BuildFailuresOpenNoWindow) {
    // Both http and ftp are refused with the same text, while an address that does not parse gets
    // the parser's message instead.
    const std::pair<Builder, std::string> cases[] = {
        {failing_menu_builder(), "menu item could not be created"},
        {builder_with_endpoint("http://updates.example.com/latest.json"), std::string(insecure_endpoint_error)},
        {builder_with_endpoint("ftp://updates.example.com/latest.json"), std::string(insecure_endpoint_error)},
        {builder_with_endpoint("not a url"), "relative URL without a base"},
    };
    for (const auto& [builder, expected] : cases) {
        // Each case gets a new backend, so an empty log speaks for this build alone.
        TestBackend backend;
        auto app = build_application(builder, backend);
        ASSERT_FALSE(app.has_value()) << expected;
        EXPECT_EQ(app.error(), expected);
        EXPECT_TRUE(backend.log().empty());
        EXPECT_FALSE(backend.loop_started());
        EXPECT_TRUE(backend.window_labels().empty());
    }
}

TEST(StartUp, BackendThatCannotPrepareFailsTheBuild) {
    TestBackend backend;
    // The failure is scripted before the build because build_application() itself prepares the
    // backend. Its text becomes the build's error with nothing put in front of it.
    backend.fail("prepare", "*", "cannot open a display");
    auto app = build_application(application_builder(), backend);
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error(), "cannot open a display");
    EXPECT_FALSE(backend.loop_started());
}

TEST(StartUpDeathTest, FailingMenuBuilderAbortsWithTheFatalMessage) {
    // In this style the death test's child process runs the test binary afresh instead of going on
    // from a bare fork, which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The backend is made inside the statement because only the child process runs it. With an
    // anchor at both ends, the pattern allows nothing else on standard error.
    EXPECT_DEATH(
        {
            TestBackend backend;
            run_with(failing_menu_builder(), backend);
        },
        "^error while running the Quorvane shell: menu item could not be created\n$");
}

TEST(StartUpDeathTest, InsecureFeedAddressAbortsWithTheRefusal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is a regular expression, hence the escaped dot after `https`.
    EXPECT_DEATH(
        {
            TestBackend backend;
            run_with(builder_with_endpoint("http://updates.example.com/latest.json"), backend);
        },
        "^error while running the Quorvane shell: The configured updater endpoint must use a secure "
        "protocol like `https`\\.\n$");
}

TEST(StartUpDeathTest, WindowThatCannotBeCreatedIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Here the build succeeds and the failure comes from creating the window. The message names
    // the window before the backend's own text, and without anchors other output may surround it.
    EXPECT_DEATH(
        {
            TestBackend backend;
            backend.fail("create_window", "main", "no display");
            run(backend);
        },
        "error while running the Quorvane shell: could not create the window `main`: no display");
}

}  // namespace
}  // namespace quorvane
