#include "gtk_colour_scheme.hpp"

#include <utility>

#include "gtk_callbacks.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";

}  // namespace

PortalColourScheme::PortalColourScheme(Listener listener)
    : listener_(std::move(listener)), cancellable_(Ref<GCancellable>::adopt(g_cancellable_new())) {
    g_bus_get(
        G_BUS_TYPE_SESSION, cancellable_.get(),
        +[](GObject*, GAsyncResult* result, gpointer self) {
            // A failed asynchronous step ends the watch quietly: cancelled
            // (the watch is gone; a cancelled call finishes with this error
            // even when its answer had already come), or no bus, no portal,
            // a portal that does not know the setting, all of which leave
            // the GTK theme's answer.
            OwnedError error;
            auto bus = Ref<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
            if (!bus) return;
            guarded("connecting to the settings portal",
                    [&] { static_cast<PortalColourScheme*>(self)->on_bus(bus.get()); });
        },
        this);
}

PortalColourScheme::~PortalColourScheme() {
    g_cancellable_cancel(cancellable_.get());
    if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void PortalColourScheme::on_bus(GDBusConnection* bus) {
    bus_ = Ref<GDBusConnection>::retain(bus);
    // Subscribed before reading: a change between the two is not lost, and
    // the bus delivers the read's answer and later signals in order.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            gpointer self) {
            guarded("following the colour scheme",
                    [&] { static_cast<PortalColourScheme*>(self)->on_signal(parameters); });
        },
        this, nullptr);
    // No time-out of our own: nothing waits for the answer, and a portal
    // that starts slowly still gets its say when it comes.
    g_dbus_connection_call(
        bus, portal_name, portal_path, settings_interface, "Read",
        g_variant_new("(ss)", appearance_namespace, scheme_key), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer self) {
            OwnedError error;
            auto reply =
                Ref<GVariant>::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            if (!reply) return;
            guarded("reading the colour scheme", [&] { static_cast<PortalColourScheme*>(self)->on_read(reply.get()); });
        },
        this);
}

void PortalColourScheme::on_read(GVariant* reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    auto scheme = unwrap(Ref<GVariant>::adopt(value).get());
    if (scheme) listener_(scheme);
}

void PortalColourScheme::on_signal(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    auto owned = Ref<GVariant>::adopt(value);
    if (g_strcmp0(space, appearance_namespace) == 0 && g_strcmp0(key, scheme_key) == 0) listener_(unwrap(owned.get()));
}

std::optional<std::uint32_t> PortalColourScheme::unwrap(GVariant* value) {
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        return unwrap(Ref<GVariant>::adopt(g_variant_get_variant(value)).get());
    }
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
    return std::nullopt;
}

}  // namespace quorvane::platform::gtk
