#include "gtk_single_instance.hpp"

#include <cstdio>
#include <cstdlib>

#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {

namespace {

constexpr const char* bus_name = "org.freedesktop.DBus";
constexpr const char* bus_path = "/org/freedesktop/DBus";
constexpr int answer_within_ms = 10000;

// The object path under which an application exports itself: its identifier
// with dots as slashes and dashes as underscores.
std::string object_path(const std::string& identifier) {
    std::string path = "/" + identifier;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

bool has_owner(GDBusConnection* bus, const char* name) {
    auto reply = Ref<GVariant>::adopt(
        g_dbus_connection_call_sync(bus, bus_name, bus_path, bus_name, "NameHasOwner", g_variant_new("(s)", name),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, answer_within_ms, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// What a launcher passed for the window to come forward with: the desktop's
// permission to take the focus.
GVariant* platform_data() {
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
    const char* id = std::getenv("DESKTOP_STARTUP_ID");
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (token != nullptr && *token != '\0') {
        g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(token));
    }
    // GTK 3 hands the window only the startup id, on Wayland as on X11: a
    // launcher on Wayland gives just the activation token, which stands in.
    if (id == nullptr || *id == '\0') id = token;
    if (id != nullptr && *id != '\0') {
        g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(id));
    }
    return g_variant_builder_end(&data);
}

}  // namespace

Registration register_single_instance(GApplication* application) {
    OwnedError error;
    if (!g_application_register(application, nullptr, error.out())) {
        std::fprintf(stderr, "could not register the application on the session bus: %s\n",
                     error.message("unknown error").c_str());
        return Registration::Failed;
    }
    if (!g_application_get_is_remote(application)) return Registration::Primary;

    const char* identifier = g_application_get_application_id(application);
    auto bus = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        std::fprintf(stderr, "another instance is running, but it could not be asked to come forward: %s\n",
                     error.message("no session bus").c_str());
        return Registration::Failed;
    }
    OwnedError call_error;
    auto reply = Ref<GVariant>::adopt(g_dbus_connection_call_sync(
        bus.get(), identifier, object_path(identifier).c_str(), "org.freedesktop.Application", "Activate",
        g_variant_new("(@a{sv})", platform_data()), nullptr, G_DBUS_CALL_FLAGS_NONE, answer_within_ms, nullptr,
        call_error.out()));
    if (reply) {
        // Whether the window comes to the front is the desktop's decision
        // (with the launcher's token, when there is one).
        std::fprintf(stderr, "another instance is running: it was asked to show its main window\n");
        return Registration::Forwarded;
    }
    if (!has_owner(bus.get(), identifier)) return Registration::OwnerGone;
    std::fprintf(stderr, "another instance is running, but it did not come forward: %s\n",
                 call_error.message("unknown error").c_str());
    return Registration::Failed;
}

void release_single_instance(GApplication* application) {
    // Once its loop has ended, GLib may have let the registration go, and
    // the name with it: nothing is left to release.
    if (!g_application_get_is_registered(application)) return;
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const char* identifier = g_application_get_application_id(application);
    if (bus == nullptr || identifier == nullptr || g_application_get_is_remote(application)) return;
    OwnedError error;
    auto reply = Ref<GVariant>::adopt(g_dbus_connection_call_sync(
        bus, bus_name, bus_path, bus_name, "ReleaseName", g_variant_new("(s)", identifier), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, answer_within_ms, nullptr, error.out()));
    if (!reply) {
        std::fprintf(stderr, "could not give up the application's name on the session bus: %s\n",
                     error.message("unknown error").c_str());
    }
}

}  // namespace quorvane::platform::gtk
