#include "page/notification_click.hpp"

#include <algorithm>

#include "page/command_args.hpp"
#include "quorvane/text/concat.hpp"
#include "shell/bring_forward.hpp"

namespace quorvane {

std::string notification_click_script(const std::string& key) {
    // A JSON string in ASCII is a JavaScript string literal; a key that is not
    // valid UTF-8 (it came through a JSON message, so it cannot be) would
    // only lose its bad bytes.
    const std::string literal = Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
    return concat("window.dispatchEvent(new CustomEvent(\"", notification_click_event, "\", { detail: ", literal,
                  " }));");
}

std::function<void()> on_notification_click(const AppHandle& app, std::string window, std::optional<std::string> key) {
    return [app, window = std::move(window), key = std::move(key)] {
        // A window opened again by this very click shows a new page, which
        // made no notification.
        const auto labels = app.shell().window_labels();
        const bool still_open = std::find(labels.begin(), labels.end(), window) != labels.end();
        bring_main_window_forward(app);
        if (key && still_open) (void)app.shell().evaluate_script(window, notification_click_script(*key));
    };
}

}  // namespace quorvane
