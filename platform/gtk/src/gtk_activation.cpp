#include "gtk_activation.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "gtk_callbacks.hpp"

namespace quorvane::platform::gtk {

namespace {

#ifdef GDK_WINDOWING_WAYLAND

constexpr const char* named_key = "quorvane-application-id";

// GTK creates a toplevel's Wayland role (with the program name as its app
// id) each time the window maps, so the identifier follows each map, before
// the compositor has a buffer to show.
void name_after_map(GtkWidget* widget, gpointer identifier) {
    guarded("naming a window for the desktop", [&] {
        GdkWindow* window = gtk_widget_get_window(widget);
        if (window != nullptr && GDK_IS_WAYLAND_WINDOW(window)) {
            gdk_wayland_window_set_application_id(window, static_cast<const char*>(identifier));
        }
    });
}

gboolean on_realize(GSignalInvocationHint*, guint count, const GValue* values, gpointer identifier) {
    guarded("naming a window for the desktop", [&] {
        if (count == 0) return;
        GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
        if (!GTK_IS_WINDOW(object) || gtk_window_get_window_type(GTK_WINDOW(object)) != GTK_WINDOW_TOPLEVEL) return;
        if (g_object_get_data(object, named_key) != nullptr) return;
        // The window holds its own copy of the identifier for its handler;
        // the mark also keeps a window realized again from a second handler.
        g_object_set_data_full(object, named_key, g_strdup(static_cast<const char*>(identifier)), g_free);
        g_signal_connect_after(object, "map", G_CALLBACK(name_after_map), g_object_get_data(object, named_key));
    });
    return TRUE;  // stay for every later window
}

#endif

}  // namespace

void name_windows_for_the_desktop(const std::string& identifier) {
#ifdef GDK_WINDOWING_WAYLAND
    if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return;
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize,
                               g_strdup(identifier.c_str()), g_free);
#else
    (void)identifier;
#endif
}

void use_activation_token(std::string_view token) {
    if (token.empty()) return;
    const std::string owned(token);
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, owned.c_str());
        return;
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, owned.c_str());
#endif
}

}  // namespace quorvane::platform::gtk
