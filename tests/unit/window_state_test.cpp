// The remembered window state's file: read back as written, and refused
// whole when it cannot be trusted.
#include <gtest/gtest.h>

#include "quorvane/platform/window_state.hpp"

namespace quorvane::platform {
namespace {

TEST(WindowState, ReadsBackWhatItWrote) {
    const RememberedWindows windows{
        {"main", {1100, 760, true, 40, 30}},
        {"report", {900, 1000, false, std::nullopt, std::nullopt}},
    };
    EXPECT_EQ(read_window_state(write_window_state(windows)), windows);
    EXPECT_EQ(read_window_state("{}"), RememberedWindows{});
}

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
    };
    for (const auto& [text, error] : cases) {
        const auto read = read_window_state(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error(), error) << text;
    }
}

TEST(WindowState, APlaceNeedsBothCoordinates) {
    const auto read = read_window_state(R"({"main": {"width": 1100, "height": 760, "x": 40}})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->at("main"), (RememberedWindow{1100, 760, false, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace quorvane::platform
