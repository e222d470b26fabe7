// The page zoom levels the View menu's Zoom In and Zoom Out (and Ctrl with
// the scroll wheel) step through, as browsers offer them: from half size to
// three times the size, Actual Size at 1.
#pragma once

#include <array>
#include <cmath>

namespace quorvane::platform {

inline constexpr std::array<double, 13> zoom_levels{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                    1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
inline constexpr double actual_size = 1.0;

// Levels closer than this are the same level (a level read back from a file
// or from the webview need not be exact).
inline constexpr double zoom_tolerance = 0.005;

// The next level above `current`; the largest stays.
inline double zoom_in(double current) {
    for (const double level : zoom_levels) {
        if (level > current + zoom_tolerance) return level;
    }
    return zoom_levels.back();
}

// The next level below `current`; the smallest stays.
inline double zoom_out(double current) {
    for (auto level = zoom_levels.rbegin(); level != zoom_levels.rend(); ++level) {
        if (*level < current - zoom_tolerance) return *level;
    }
    return zoom_levels.front();
}

// A remembered level as the window uses it: within the range, Actual Size
// for anything that is not a finite number.
inline double usable_zoom(double level) {
    if (!std::isfinite(level)) return actual_size;
    if (level < zoom_levels.front()) return zoom_levels.front();
    if (level > zoom_levels.back()) return zoom_levels.back();
    return level;
}

}  // namespace quorvane::platform
