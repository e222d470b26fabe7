// A new window's size and place on the screen it opens on.
#include <gtest/gtest.h>

#include "quorvane/platform/window_fit.hpp"

namespace quorvane::platform {
namespace {

// Runs fit_window over a table of screens and compares the whole resulting rectangle. A size is
// capped at the work area less the window frame, raised to its minimum where that is larger, and
// then centred unless the row brings a place of its own. The row's text is printed on a mismatch.
TEST(WindowFit, TheConfiguredSizeFitsTheWorkAreaCentredAndNeverBelowItsMinimum) {
    struct Case {
        const char* what;
        int width, height, min_width, min_height;
        ScreenRect work_area;
        // Only the position counts: the row with {40, 50, 0, 0} still expects a window of 900 by
        // 800.
        std::optional<ScreenRect> own_place;
        int frame_width, frame_height;
        ScreenRect expected;
    };
    // On the second monitor 1366 - 1280 = 86 pixels are left over, so x is 1920 + 43 = 1963, while
    // the height 860 is cut to 768. A work area of zero size caps nothing.
    const Case cases[] = {
        {"a large screen keeps the size, centred",
         1280,
         860,
         380,
         520,
         {0, 0, 1920, 1080},
         {},
         0,
         0,
         {320, 110, 1280, 860}},
        {"a 1280x800 laptop (or 2560x1600 at scale 2)",
         1280,
         860,
         380,
         520,
         {0, 0, 1280, 800},
         {},
         0,
         0,
         {0, 0, 1280, 800}},
        {"a panel takes the top 32 pixels", 1280, 860, 380, 520, {0, 32, 1280, 768}, {}, 0, 0, {0, 32, 1280, 768}},
        {"a title bar of 37 pixels", 1280, 860, 380, 520, {0, 0, 1280, 800}, {}, 0, 37, {0, 0, 1280, 763}},
        {"a second monitor to the right", 1280, 860, 380, 520, {1920, 0, 1366, 768}, {}, 0, 0, {1963, 0, 1280, 768}},
        {"the minimum wins on a tiny screen", 1280, 860, 380, 520, {0, 0, 320, 480}, {}, 0, 0, {0, 0, 380, 520}},
        {"a place of its own stays",
         900,
         1000,
         0,
         0,
         {0, 0, 1280, 800},
         ScreenRect{40, 50, 0, 0},
         0,
         0,
         {40, 50, 900, 800}},
        {"no work area known", 1280, 860, 380, 520, {0, 0, 0, 0}, {}, 0, 0, {0, 0, 1280, 860}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_window(c.width, c.height, c.min_width, c.min_height, c.work_area, c.own_place, c.frame_width,
                             c.frame_height),
                  c.expected)
            << c.what;
    }
}

}  // namespace
}  // namespace quorvane::platform
