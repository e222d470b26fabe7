// What the shell remembers of its windows between launches: each window's
// size when not maximized, whether it was maximized, (where the desktop lets
// a program place its windows) its place, and its page's zoom level. One
// small JSON file, keyed by window label:
//   {"main": {"width": 1100, "height": 760, "maximized": false, "x": 40, "y": 30,
//             "zoom": 1.25}}
// A file that cannot be read as such gives no remembered state at all, and
// the caller says so in one line; the windows then open as configured.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/platform/zoom_levels.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane::platform {

struct RememberedWindow {
    int width = 0;
    int height = 0;
    bool maximized = false;
    std::optional<int> x;  // with y: the place, where the desktop tells it
    std::optional<int> y;
    double zoom = actual_size;  // within the zoom levels' range
    bool operator==(const RememberedWindow&) const = default;
};

using RememberedWindows = std::map<std::string, RememberedWindow, std::less<>>;

// Sizes beyond this are no screen's: the file is not to be trusted.
inline constexpr int max_remembered_extent = 1 << 15;

inline Result<RememberedWindows> read_window_state(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return fail(std::string("not a JSON object"));
    RememberedWindows windows;
    for (const auto& [label, entry] : json.items()) {
        const auto number = [&entry](const char* key) -> std::optional<int> {
            const auto found = entry.find(key);
            if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
            const auto value = found->get<long long>();
            if (value < -max_remembered_extent || value > max_remembered_extent) return std::nullopt;
            return static_cast<int>(value);
        };
        if (!entry.is_object()) return fail("the window `" + label + "` is not an object");
        const auto width = number("width");
        const auto height = number("height");
        if (!width || !height || *width <= 0 || *height <= 0) {
            return fail("the window `" + label + "` has no usable width and height");
        }
        RememberedWindow window{*width, *height, false, number("x"), number("y")};
        if (const auto maximized = entry.find("maximized"); maximized != entry.end()) {
            if (!maximized->is_boolean())
                return fail("the window `" + label + "` has a `maximized` that is not true or false");
            window.maximized = maximized->get<bool>();
        }
        if (const auto zoom = entry.find("zoom"); zoom != entry.end()) {
            if (!zoom->is_number()) return fail("the window `" + label + "` has a `zoom` that is not a number");
            window.zoom = usable_zoom(zoom->get<double>());
        }
        if (window.x.has_value() != window.y.has_value()) window.x = window.y = std::nullopt;
        windows.emplace(label, window);
    }
    return windows;
}

inline std::string write_window_state(const RememberedWindows& windows) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [label, window] : windows) {
        nlohmann::json entry{{"width", window.width}, {"height", window.height}, {"maximized", window.maximized}};
        if (window.x && window.y) {
            entry["x"] = *window.x;
            entry["y"] = *window.y;
        }
        if (std::abs(window.zoom - actual_size) > zoom_tolerance) entry["zoom"] = window.zoom;
        json[label] = std::move(entry);
    }
    return json.dump(2) + "\n";
}

}  // namespace quorvane::platform
