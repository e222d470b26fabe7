// The window background: near-black green-grey in dark appearance, warm
// off-white in light appearance, for every window and its webview.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "quorvane/platform/types.hpp"
#include "quorvane/support/result.hpp"
#include "shell/app.hpp"

namespace quorvane {

// "#rgb", "#rrggbb" or "#rrggbbaa", hexadecimal digits in either case.
Result<platform::Colour> parse_hex_colour(std::string_view text);

// The colour text for an appearance.
std::string_view background_colour_text(platform::Appearance appearance);

// Paints every open window and its webview; failures go to standard error.
void apply_background(const AppHandle& app, platform::Appearance appearance);

// Paints the windows for the appearance of window `label` and repaints them
// whenever that window's appearance changes.
void follow_appearance(const AppHandle& app, const std::string& label);

// The setup hook: paints the open windows for their appearance and follows
// appearance changes. Always succeeds.
Result<void> on_setup(const AppHandle& app);

}  // namespace quorvane
