// The window background that follows the appearance.
#include <gtest/gtest.h>

#include "quorvane/platform/testing/test_backend.hpp"
#include "shell/background.hpp"
#include "started_app.hpp"

namespace quorvane {
namespace {

using platform::Appearance;
using platform::Colour;
using platform::testing::TestBackend;

constexpr Colour dark{0x13, 0x17, 0x15, 0xFF};
constexpr Colour light{0xFA, 0xF7, 0xF2, 0xFF};

TEST(HexColour, ParsesThreeSixAndEightDigits) {
    const std::pair<const char*, Colour> cases[] = {
        {"#131715", dark},
        {"#faf7f2", light},
        {"#FAF7F2", light},
        {"#fff", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"#1a2", {0x11, 0xAA, 0x22, 0xFF}},
        {"#01020304", {1, 2, 3, 4}},
    };
    for (const auto& [text, colour] : cases) {
        auto parsed = parse_hex_colour(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, colour) << text;
    }
}

TEST(HexColour, RejectsOtherLengthsAndNonHexDigits) {
    const std::string length_error =
        "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or #ffffffff";
    const std::pair<const char*, std::string> cases[] = {
        {"", length_error},
        {"#", length_error},
        {"#12", length_error},
        {"#1234", length_error},
        {"#1234567", length_error},
        {"#123456789", length_error},
        {"131715", length_error},
        {"#12345g", "invalid digit found in string"},
        {"#ggg", "invalid digit found in string"},
        {"#+1+2+3", "invalid digit found in string"},
    };
    for (const auto& [text, error] : cases) {
        auto parsed = parse_hex_colour(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), error) << text;
    }
}

using testing_support::start_app;

TEST(Background, StartPaintsForTheAppearanceOrLightWhenUnreadable) {
    const std::tuple<std::function<void(TestBackend&)>, Colour> cases[] = {
        {[](TestBackend& b) { b.set_default_appearance(Appearance::Dark); }, dark},
        {[](TestBackend& b) { b.set_default_appearance(Appearance::Light); }, light},
        {[](TestBackend& b) {
             b.set_default_appearance(Appearance::Dark);
             b.fail("appearance", "*", "unknown");
         },
         light},
    };
    for (const auto& [prepare, colour] : cases) {
        auto started = start_app(prepare);
        auto main = started->backend.window("main");
        ASSERT_TRUE(main.has_value());
        EXPECT_EQ(main->window_background, colour);
        EXPECT_EQ(main->webview_background, colour);
    }
}

TEST(Background, AppearanceChangeRepaintsEveryOpenWindowButNewOnesWaitForIt) {
    auto started = start_app();
    platform::WindowSettings report;
    report.label = "report";
    ASSERT_TRUE(started->backend.create_window(report).has_value());
    EXPECT_FALSE(started->backend.window("report")->window_background.has_value());

    started->backend.emit("main", {platform::WindowEvent::Kind::AppearanceChanged, Appearance::Dark});
    for (const char* label : {"main", "report"}) {
        EXPECT_EQ(started->backend.window(label)->window_background, dark) << label;
        EXPECT_EQ(started->backend.window(label)->webview_background, dark) << label;
    }
    // Other events change nothing.
    started->backend.emit("main", {platform::WindowEvent::Kind::Closed, Appearance::Light});
    EXPECT_EQ(started->backend.window("report")->window_background, dark);
}

TEST(Background, ReportWindowHasNoListenerOnceMainIsClosed) {
    auto started = start_app();
    platform::WindowSettings report;
    report.label = "report";
    ASSERT_TRUE(started->backend.create_window(report).has_value());
    ASSERT_TRUE(started->backend.close_window("main").has_value());
    started->backend.drain();  // closing completes on the main thread
    ASSERT_FALSE(started->backend.window("main").has_value());
    started->backend.emit("report", {platform::WindowEvent::Kind::AppearanceChanged, Appearance::Dark});
    EXPECT_FALSE(started->backend.window("report")->window_background.has_value());
}

TEST(Background, FailedWindowPaintSkipsItsWebviewAndWritesOneLine) {
    auto started = start_app();
    platform::WindowSettings report;
    report.label = "report";
    ASSERT_TRUE(started->backend.create_window(report).has_value());
    started->backend.fail("set_window_background", "main", "window is gone");

    testing::internal::CaptureStderr();
    apply_background(started->handle(), Appearance::Dark);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not set background: window is gone\n");
    EXPECT_NE(started->backend.window("main")->webview_background, dark);
    EXPECT_EQ(started->backend.window("report")->webview_background, dark);
}

}  // namespace
}  // namespace quorvane
