// Coming back to the running application: a second launch and a click on a
// notification bring the main window forward, opening it again when it was
// closed; a click reaches the notification object of the page that made it.
#include <gtest/gtest.h>

#include <algorithm>

#include "page/notification_click.hpp"
#include "started_app.hpp"

namespace quorvane {
namespace {

using testing_support::call_command;
using testing_support::error;
using testing_support::ok;
using testing_support::start_app;

std::vector<std::string> log_since(const testing_support::StartedApp& started, std::size_t mark) {
    const auto log = started.backend.log();
    return {log.begin() + static_cast<std::ptrdiff_t>(std::min(mark, log.size())), log.end()};
}

bool logged(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

void close_main_window(testing_support::StartedApp& started) {
    ASSERT_TRUE(started.backend.close_window("main"));
    started.backend.drain();
    ASSERT_FALSE(started.backend.window("main"));
}

}  // namespace

TEST(BringForward, ALaunchAgainPresentsTheOpenMainWindow) {
    auto started = start_app();
    const auto mark = started->backend.log().size();
    started->backend.prepared()->on_launched_again();
    EXPECT_EQ(log_since(*started, mark), std::vector<std::string>{"present_window main"});
}

TEST(BringForward, ALaunchAgainOpensAClosedMainWindowAsAtStartUp) {
    auto started = start_app();
    close_main_window(*started);
    const auto mark = started->backend.log().size();
    started->backend.prepared()->on_launched_again();
    const auto log = log_since(*started, mark);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "create_window main");
    auto main = started->backend.window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->url, started->handle().config().windows.front().url);
    EXPECT_TRUE(main->settings.visible && main->settings.focus);
    EXPECT_TRUE(logged(log, "set_webview_background main #faf7f2ff"));
    // It follows the appearance like the first one did.
    const auto before_change = started->backend.log().size();
    started->backend.emit("main", {platform::WindowEvent::Kind::AppearanceChanged, platform::Appearance::Dark});
    EXPECT_TRUE(logged(log_since(*started, before_change), "set_webview_background main #131715ff"));
}

TEST(BringForward, AWindowShellThatFailsIsNoFailureOfTheApplication) {
    auto started = start_app();
    started->backend.fail("present_window", "main", "no display");
    started->backend.prepared()->on_launched_again();
    close_main_window(*started);
    started->backend.fail("create_window", "main", "no display");
    started->backend.prepared()->on_launched_again();
    EXPECT_FALSE(started->backend.window("main"));
}

TEST(NotificationClick, ReachesTheNotificationInThePageThatMadeIt) {
    auto started = start_app();
    const Json args = {{"options", {{"title", "Saved"}}}, {"clickKey", "k1-7"}};
    ASSERT_EQ(call_command(*started, "plugin:notification|notify", args), ok(nullptr));
    ASSERT_EQ(call_command(*started, "plugin:notification|notify", {{"options", {{"title", "Plain"}}}}), ok(nullptr));
    const auto shown = started->backend.notifications();
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_TRUE(shown[0].on_click && shown[1].on_click);

    auto mark = started->backend.log().size();
    shown[0].on_click();
    EXPECT_EQ(log_since(*started, mark), (std::vector<std::string>{"present_window main", "evaluate_script main"}));
    EXPECT_EQ(started->backend.window("main")->scripts.back(), notification_click_script("k1-7"));

    // Without a key (a direct call) the click only brings the window forward.
    mark = started->backend.log().size();
    shown[1].on_click();
    EXPECT_EQ(log_since(*started, mark), std::vector<std::string>{"present_window main"});

    // Its window gone, a click opens the main window and delivers nothing.
    close_main_window(*started);
    mark = started->backend.log().size();
    shown[0].on_click();
    const auto log = log_since(*started, mark);
    EXPECT_EQ(log.front(), "create_window main");
    EXPECT_FALSE(logged(log, "evaluate_script main"));

    EXPECT_EQ(call_command(*started, "plugin:notification|notify", {{"options", {{"title", "T"}}}, {"clickKey", 1}}),
              error("invalid args `clickKey` for command `notify`: invalid type: integer `1`, expected a string"));
}

TEST(NotificationClick, TheKeyReachesThePageAsAStringLiteral) {
    EXPECT_EQ(notification_click_script("a\"b</script>\u2028\\"),
              "window.dispatchEvent(new CustomEvent(\"quorvane:notification-click\", { detail: "
              "\"a\\\"b</script>\\u2028\\\\\" }));");
}

}  // namespace quorvane
