// The report window: resolved against the calling page, same origin only,
// one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "page/report_window.hpp"
#include "started_app.hpp"

namespace quorvane {
namespace {

using testing_support::call_command;
using testing_support::start_app;

using testing_support::error;
using testing_support::ok;

// All but the settings test start an application on the test backend, put the main window on a
// chosen address and send open_report_window through the page bridge. They check the JSON reply
// and, where a window is at stake, what the backend then holds or has logged. Paths resolve
// against the address the backend reports for the calling window, so navigate has to come before
// the call. This base carries a path, a query and a fragment so that the cases show which parts of
// it survive.
constexpr const char* page = "https://app.example.com/app/page?x=1#top";

Json open_report(testing_support::StartedApp& started, const std::string& path, const std::string& title = "Report",
                 const std::string& window = "main") {
    // The message is sent as coming from the configured address, whatever the window was navigated
    // to. Only the backend's current address therefore changes how the path resolves.
    const std::string admitted = started.handle().config().windows.front().url;
    return call_command(started, "open_report_window", {{"path", path}, {"title", title}}, window, admitted);
}

TEST(ReportWindow, OpensOnTheResolvedAddressOfTheSameOrigin) {
    // A relative path replaces the last segment, so reports/42 turns /app/page into
    // /app/reports/42. An empty path keeps the query but drops #top. The last two rows become
    // same-origin through normalisation: 443 is the default port of https, and scheme and host are
    // lowercased.
    const std::pair<const char*, const char*> cases[] = {
        {"reports/42", "https://app.example.com/app/reports/42"},
        {"/top", "https://app.example.com/top"},
        {"", "https://app.example.com/app/page?x=1"},
        {"?q=2", "https://app.example.com/app/page?q=2"},
        {"#later", "https://app.example.com/app/page?x=1#later"},
        {"https://app.example.com:443/r", "https://app.example.com/r"},
        {"HTTPS://APP.EXAMPLE.COM/r", "https://app.example.com/r"},
    };
    for (const auto& [path, expected] : cases) {
        // A fresh application for each row keeps a report left by the previous row from being
        // replaced here.
        auto started = start_app();
        started->backend.navigate("main", page);
        EXPECT_EQ(open_report(*started, path, "Q3"), ok(nullptr)) << path;
        const auto report = started->backend.window("report");
        ASSERT_TRUE(report.has_value()) << path;
        EXPECT_EQ(report->url, expected) << path;
        EXPECT_EQ(report->settings, report_window_settings(expected, "Q3"));
    }
}

TEST(ReportWindow, SettingsAreItsOwnNotTheCallersDefaults) {
    const auto settings = report_window_settings("https://app.example.com/r", "");
    EXPECT_EQ(settings.label, "report");
    EXPECT_EQ(settings.width, 900);
    EXPECT_EQ(settings.height, 1000);
    EXPECT_EQ(settings.title, "");
    EXPECT_FALSE(settings.min_width || settings.parent || settings.background_color);
}

TEST(ReportWindow, OtherOriginsAndBadAddressesAreRefused) {
    // The first eight rows parse but differ in scheme, host or port, or have an opaque origin, as
    // data:, about: and javascript: do. The last three fail in parsing, so the parser's message is
    // the reply: 99999 is above the largest port, 65535, and %00 decodes to a NUL, which a host
    // may not hold.
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.example.com:8443/r", "refusing to open a window on a different origin"},
        {"http://app.example.com/r", "refusing to open a window on a different origin"},
        {"https://other.example.com/r", "refusing to open a window on a different origin"},
        {"//other.example.com/r", "refusing to open a window on a different origin"},
        {"https://app.example.com.evil.net/r", "refusing to open a window on a different origin"},
        {"data:text/html,hello", "refusing to open a window on a different origin"},
        {"about:blank", "refusing to open a window on a different origin"},
        {"javascript:alert(1)", "refusing to open a window on a different origin"},
        {"https://[::1/r", "invalid IPv6 address"},
        {"https://app.example.com:99999/r", "invalid port number"},
        {"https://exa%00mple.com/", "invalid domain character"},
    };
    auto started = start_app();
    started->backend.navigate("main", page);
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(open_report(*started, path), error(expected)) << path;
    }
    // All rows share one application, so this single check covers every refusal above.
    EXPECT_FALSE(started->backend.window("report").has_value());
}

TEST(ReportWindow, OpaqueBaseRefusesEverything) {
    auto started = start_app();
    // An opaque origin equals no other, not even that of the same address. It also offers no path
    // to resolve against, so "reports" fails before origins are compared.
    started->backend.navigate("main", "about:blank");
    EXPECT_EQ(open_report(*started, "about:blank"), error("refusing to open a window on a different origin"));
    EXPECT_EQ(open_report(*started, "reports"), error("relative URL with a cannot-be-a-base base"));
}

TEST(ReportWindow, ASecondReportReplacesTheFirstEvenFromItself) {
    auto started = start_app();
    started->backend.navigate("main", page);
    EXPECT_EQ(open_report(*started, "/one", "One"), ok(nullptr));
    EXPECT_EQ(open_report(*started, "/two", "Two"), ok(nullptr));
    EXPECT_EQ(started->backend.window_labels(), (std::vector<std::string>{"main", "report"}));
    EXPECT_EQ(started->backend.window("report")->url, "https://app.example.com/two");
    EXPECT_EQ(started->backend.window("report")->title, "Two");

    // The report page asks for another report: its own window is replaced.
    EXPECT_EQ(open_report(*started, "three", "", "report"), ok(nullptr));
    // The base is now the report's own /two, which gives /three. Resolved against the main
    // window's page it would have been /app/three.
    EXPECT_EQ(started->backend.window("report")->url, "https://app.example.com/three");
    EXPECT_EQ(started->backend.window("report")->title, "");
    const auto log = started->backend.log();
    // The first call finds nothing to close; the second and third each close one window.
    EXPECT_EQ(std::count(log.begin(), log.end(), "close_window report"), 2);
}

// Closing completes on a later turn of the main thread; the new report
// window is created only once the old one is gone, also when two calls race.
TEST(ReportWindow, ReplacementWaitsForTheOldWindowToGo) {
    auto started = start_app();
    started->backend.navigate("main", page);
    EXPECT_EQ(open_report(*started, "/first"), ok(nullptr));

    std::vector<std::future<std::string>> replies;
    for (const char* path : {"/second", "/third"}) {
        auto promise = std::make_shared<std::promise<std::string>>();
        replies.push_back(promise->get_future());
        // Sent directly because open_report drains until its reply arrives, which would finish the
        // first call before the second began.
        on_page_message(started->handle(),
                        platform::PageMessage{
                            "main", started->handle().config().windows.front().url,
                            Json{{"command", "open_report_window"}, {"args", {{"path", path}, {"title", path}}}}.dump(),
                            testing_support::relay_reply(promise)});
    }
    // This thread plays the main thread, so the replies depend on it draining between waits.
    for (auto& reply : replies) {
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) started->backend.drain();
        EXPECT_EQ(Json::parse(reply.get()), ok(nullptr));
    }
    started->backend.drain();
    EXPECT_EQ(started->backend.window_labels(), (std::vector<std::string>{"main", "report"}));
    const std::string shown = started->backend.window("report")->url;
    // Either call may come last, so both outcomes are accepted.
    EXPECT_TRUE(shown == "https://app.example.com/second" || shown == "https://app.example.com/third") << shown;
    const auto log = started->backend.log();
    // Three reports were opened and one remains: /first and the loser of the race are gone.
    EXPECT_EQ(std::count(log.begin(), log.end(), "closed report"), 2);
}

TEST(ReportWindow, FailuresOfTheWindowShellAreAnswered) {
    auto started = start_app();
    started->backend.navigate("main", page);
    started->backend.fail("create_window", "report", "no more windows");
    EXPECT_EQ(open_report(*started, "/r"), error("no more windows"));
    started->backend.fail("current_url", "main", "page is gone");
    EXPECT_EQ(open_report(*started, "/r"), error("page is gone"));
    // Called without open_report, which always supplies a title.
    EXPECT_EQ(call_command(*started, "open_report_window", {{"path", "/r"}}),
              error("command open_report_window missing required key title"));
}

TEST(ReportWindow, AnOldWindowThatCannotBeAskedToCloseKeepsItsLabel) {
    auto started = start_app();
    started->backend.navigate("main", page);
    ASSERT_EQ(open_report(*started, "/old"), ok(nullptr));
    started->backend.fail("close_window", "report", "window is busy");
    // The reply carries the failed creation, not the "window is busy" of the refused close.
    EXPECT_EQ(open_report(*started, "/new"), error("a window with the label `report` already exists"));
    EXPECT_EQ(started->backend.window("report")->url, "https://app.example.com/old");
}

}  // namespace
}  // namespace quorvane
