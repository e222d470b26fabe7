// Where a new window opens and how large, on the screen it appears on: the
// configured size, no larger than the monitor's work area (the screen less
// panels and docks) but never below the window's minimum size, centred in
// the work area unless the window has a place of its own. Sizes and places
// are in logical pixels, as the configuration gives them.
#pragma once

#include <algorithm>
#include <optional>

namespace quorvane::platform {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// `frame_width` and `frame_height` are what the window's decorations add
// around its content, when known (0 before the window is shown).
inline ScreenRect fit_window(int width, int height, int min_width, int min_height, const ScreenRect& work_area,
                             std::optional<ScreenRect> own_place = std::nullopt, int frame_width = 0,
                             int frame_height = 0) {
    ScreenRect fitted;
    if (work_area.width <= 0 || work_area.height <= 0) {
        // No usable work area: the configured size, where the desktop puts it.
        fitted.width = width;
        fitted.height = height;
        return own_place ? ScreenRect{own_place->x, own_place->y, width, height} : fitted;
    }
    fitted.width = std::max(std::min(width, work_area.width - frame_width), min_width);
    fitted.height = std::max(std::min(height, work_area.height - frame_height), min_height);
    if (own_place) {
        fitted.x = own_place->x;
        fitted.y = own_place->y;
    } else {
        fitted.x = work_area.x + std::max(0, (work_area.width - fitted.width - frame_width) / 2);
        fitted.y = work_area.y + std::max(0, (work_area.height - fitted.height - frame_height) / 2);
    }
    return fitted;
}

}  // namespace quorvane::platform
