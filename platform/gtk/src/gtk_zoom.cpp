#include "gtk_zoom.hpp"

#include <cmath>
#include <utility>

#include <gtk/gtk.h>

#include "gtk_callbacks.hpp"
#include "quorvane/platform/zoom_levels.hpp"

namespace quorvane::platform::gtk {
namespace {

struct Wheel {
    std::function<void(double)> zoomed;
    // Touchpads scroll in fractions of a notch: a step once they add up to one.
    double pending = 0;
};

gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer data) {
    return guarded("zooming with the wheel", FALSE, [&]() -> gboolean {
        const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
        if (modifiers != GDK_CONTROL_MASK) return FALSE;
        auto* wheel = static_cast<Wheel*>(data);
        int notches = 0;
        switch (event->direction) {
            case GDK_SCROLL_UP:
                notches = 1;
                break;
            case GDK_SCROLL_DOWN:
                notches = -1;
                break;
            case GDK_SCROLL_SMOOTH:
                wheel->pending -= event->delta_y;
                notches = static_cast<int>(std::trunc(wheel->pending));
                wheel->pending -= notches;
                break;
            default:
                return TRUE;  // sideways: neither scrolls nor zooms
        }
        auto* webview = WEBKIT_WEB_VIEW(widget);
        for (; notches > 0; --notches) wheel->zoomed(step_zoom(webview, ZoomStep::In));
        for (; notches < 0; ++notches) wheel->zoomed(step_zoom(webview, ZoomStep::Out));
        return TRUE;
    });
}

}  // namespace

double step_zoom(WebKitWebView* webview, ZoomStep step) {
    const double now = webkit_web_view_get_zoom_level(webview);
    const double level = step == ZoomStep::In ? zoom_in(now) : step == ZoomStep::Out ? zoom_out(now) : actual_size;
    webkit_web_view_set_zoom_level(webview, level);
    return level;
}

void follow_zoom_wheel(WebKitWebView* webview, std::function<void(double)> zoomed) {
    g_signal_connect_data(webview, "scroll-event", G_CALLBACK(on_scroll), new Wheel{std::move(zoomed)},
                          [](gpointer data, GClosure*) { delete static_cast<Wheel*>(data); }, GConnectFlags(0));
}

}  // namespace quorvane::platform::gtk
