/*
 * Looks for the main window's label among the open windows: if it is there, that window is
 * presented, otherwise a new one is created from its configuration entry and made to follow the
 * appearance. A failure ends the function with a line on standard error, so the caller learns
 * nothing of it.
 */
#include "shell/bring_forward.hpp"

#include <algorithm>
#include <cstdio>

#include "shell/background.hpp"
#include "shell/window_labels.hpp"

namespace quorvane {

void bring_main_window_forward(const AppHandle& app) {
    auto& shell = app.shell();
    const auto labels = shell.window_labels();
    if (std::find(labels.begin(), labels.end(), main_window_label) != labels.end()) {
        if (auto shown = shell.present_window(main_window_label); !shown) {
            std::fprintf(stderr, "could not bring the main window to the front: %s\n", shown.error().c_str());
        }
        return;
    }
    const auto& windows = app.config().windows;
    const auto entry = std::find_if(windows.begin(), windows.end(),
                                    [](const platform::WindowSettings& w) { return w.label == main_window_label; });
    if (entry == windows.end()) {
        std::fprintf(stderr, "could not open the main window again: the configuration has no main window\n");
        return;
    }
    // A copy, so that the two changes below do not reach the shared configuration.
    platform::WindowSettings settings = *entry;
    // Asked for by the user: shown and focused whatever the start-up settings.
    settings.visible = true;
    settings.focus = true;
    if (auto created = shell.create_window(settings); !created) {
        std::fprintf(stderr, "could not open the main window again: %s\n", created.error().c_str());
        return;
    }
    follow_appearance(app, main_window_label);
}

}  // namespace quorvane
