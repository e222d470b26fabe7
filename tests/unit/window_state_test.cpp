// The remembered window state's file: read back as written, and refused
// whole when it cannot be trusted.
#include <gtest/gtest.h>

#include "quorvane/platform/window_state.hpp"

namespace quorvane::platform {
namespace {

// Takes window states through text and back, then feeds read_window_state damaged or odd input.
// The reader gives either a map keyed by window name or one error text for the whole file. A bad
// size or a wrongly typed field refuses the file, while a zoom out of range is clamped and a lone
// coordinate is dropped. The zoom steps are checked against the shared zoom_levels table.
TEST(WindowState, ReadsBackWhatItWrote) {
    const RememberedWindows windows{
        {"main", {1100, 760, true, 40, 30, 1.25}},
        {"report", {900, 1000, false, std::nullopt, std::nullopt, 0.67}},
        {"other", {900, 1000, false, std::nullopt, std::nullopt, 1.0}},
    };
    EXPECT_EQ(read_window_state(write_window_state(windows)), windows);
    // An empty object is a valid file with no windows, unlike empty text, which is an error.
    EXPECT_EQ(read_window_state("{}"), RememberedWindows{});
}

// The size must be positive and not absurdly large: -5, 1e9 and 99999999 get the same error as a
// missing height. The messages are compared in full, window name included.
TEST(WindowState, AFileThatCannotBeTrustedGivesNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "not a JSON object"},
        {"{\"main\": {\"width\": 1100, \"height\": 760", "not a JSON object"},
        {"[1, 2]", "not a JSON object"},
        {"\x89PNG\r\n", "not a JSON object"},
        {R"({"main": 5})", "the window `main` is not an object"},
        {R"({"main": {"width": 1100}})", "the window `main` has no usable width and height"},
        {R"({"main": {"width": -5, "height": 760}})", "the window `main` has no usable width and height"},
        {R"({"main": {"width": 1e9, "height": 760}})", "the window `main` has no usable width and height"},
        {R"({"main": {"width": 99999999, "height": 760}})", "the window `main` has no usable width and height"},
        {R"({"main": {"width": 1100, "height": 760, "maximized": "yes"}})",
         "the window `main` has a `maximized` that is not true or false"},
        {R"({"main": {"width": 1100, "height": 760, "zoom": "large"}})",
         "the window `main` has a `zoom` that is not a number"},
    };
    for (const auto& [text, error] : cases) {
        const auto read = read_window_state(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error(), error) << text;
    }
}

// 40 comes down to 3.0, 0 and -2.5 come up to 0.5, and a missing zoom reads as 1.0. 1.1 is in
// range and stays.
TEST(WindowState, AZoomLevelOutsideTheLevelsIsBroughtWithinThem) {
    const std::pair<const char*, double> cases[] = {
        {R"({"main": {"width": 1100, "height": 760, "zoom": 40}})", 3.0},
        {R"({"main": {"width": 1100, "height": 760, "zoom": 0}})", 0.5},
        {R"({"main": {"width": 1100, "height": 760, "zoom": -2.5}})", 0.5},
        {R"({"main": {"width": 1100, "height": 760, "zoom": 1.1}})", 1.1},
        {R"({"main": {"width": 1100, "height": 760}})", 1.0},
    };
    for (const auto& [text, zoom] : cases) {
        const auto read = read_window_state(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_DOUBLE_EQ(read->at("main").zoom, zoom) << text;
    }
}

TEST(ZoomLevels, StepThroughTheLevelsAndStopAtTheEnds) {
    // Each level's neighbours, from the smallest to the largest, and levels
    // between two (as a webview may answer them).
    EXPECT_EQ(zoom_in(1.0), 1.1);
    EXPECT_EQ(zoom_out(1.0), 0.9);
    EXPECT_EQ(zoom_in(1.001), 1.1);
    EXPECT_EQ(zoom_out(0.999), 0.9);
    EXPECT_EQ(zoom_in(1.17), 1.25);
    EXPECT_EQ(zoom_out(1.17), 1.1);
    EXPECT_EQ(zoom_in(3.0), 3.0);
    EXPECT_EQ(zoom_out(0.5), 0.5);
    // From outside the range a step lands on the nearest end, even when zooming in from 0.1.
    EXPECT_EQ(zoom_in(0.1), 0.5);
    EXPECT_EQ(zoom_out(9.0), 3.0);
    double level = zoom_levels.front();
    for (std::size_t step = 1; step < zoom_levels.size(); ++step) {
        level = zoom_in(level);
        // Compared exactly, so a step has to return the table's own value and not a computed one.
        EXPECT_EQ(level, zoom_levels[step]);
    }
    // Starts from the largest level, where the loop above ended. The decrement sits in the
    // condition because step is unsigned: the body sees size - 2 down to 0, and the loop ends
    // without testing for a negative.
    for (std::size_t step = zoom_levels.size() - 1; step-- > 0;) {
        level = zoom_out(level);
        EXPECT_EQ(level, zoom_levels[step]);
    }
}

TEST(WindowState, APlaceNeedsBothCoordinates) {
    const auto read = read_window_state(R"({"main": {"width": 1100, "height": 760, "x": 40}})");
    ASSERT_TRUE(read.has_value());
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(read->at("main"), (RememberedWindow{1100, 760, false, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace quorvane::platform
