#include "shell/background.hpp"
#include "quorvane/support/result.hpp"

#include <cstdio>

namespace quorvane {
namespace {

// Two hexadecimal digits as a byte, with the integer parser's wording on
// failure.
Result<std::uint8_t> hex_byte(std::string_view digits) {
    unsigned value = 0;
    for (char c : digits) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return fail("invalid digit found in string");
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

Result<platform::Colour> parse_hex_colour(std::string_view text) {
    std::string_view digits = text.starts_with('#') ? text.substr(1) : text;
    std::string pairs;
    if (text.starts_with('#') && digits.size() == 3) {
        for (char c : digits) pairs += {c, c};
        pairs += "ff";
    } else if (text.starts_with('#') && (digits.size() == 6 || digits.size() == 8)) {
        pairs = digits;
        if (digits.size() == 6) pairs += "ff";
    } else {
        return fail(std::string(
            "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or #ffffffff"));
    }
    std::uint8_t parts[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto byte = hex_byte(std::string_view(pairs).substr(i * 2, 2));
        if (!byte) return propagate(byte);
        parts[i] = *byte;
    }
    return platform::Colour{parts[0], parts[1], parts[2], parts[3]};
}

std::string_view background_colour_text(platform::Appearance appearance) {
    return appearance == platform::Appearance::Light ? "#faf7f2" : "#131715";
}

void apply_background(const AppHandle& app, platform::Appearance appearance) {
    const std::string_view text = background_colour_text(appearance);
    auto colour = parse_hex_colour(text);
    if (!colour) {
        std::fprintf(stderr, "bad ground colour %.*s: %s\n", static_cast<int>(text.size()), text.data(),
                     colour.error().c_str());
        return;
    }
    auto& shell = app.shell();
    for (const auto& label : shell.window_labels()) {
        auto painted = shell.set_window_background(label, *colour);
        if (painted) painted = shell.set_webview_background(label, *colour);
        if (!painted) std::fprintf(stderr, "could not set background: %s\n", painted.error().c_str());
    }
}

void follow_appearance(const AppHandle& app, const std::string& label) {
    auto& shell = app.shell();
    auto appearance = shell.appearance(label).value_or(platform::Appearance::Light);
    apply_background(app, appearance);
    // A listener follows this window's appearance; every other event is
    // ignored, and a subscription that cannot be made is dropped.
    (void)shell.listen(label, [app](const platform::WindowEvent& event) {
        if (event.kind == platform::WindowEvent::Kind::AppearanceChanged) {
            apply_background(app, event.appearance);
        }
    });
}

Result<void> on_setup(const AppHandle& app) {
    for (const auto& label : app.shell().window_labels()) follow_appearance(app, label);
    return {};
}

}  // namespace quorvane
