#include "gtk_notifications.hpp"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>

#include "gtk_activation.hpp"
#include "gtk_callbacks.hpp"
#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {

namespace {

using NotificationDone = quorvane::UniqueFunction<void(Result<>)>;

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";
// The action a server invokes when the notification itself is clicked, and
// its label where a server shows one.
constexpr const char* default_action = "default";
constexpr const char* default_action_label = "Open";
// Click handlers of notifications the server never reports closed are let go
// of beyond this many.
constexpr std::size_t clicks_kept = 100;

// Answers that no notification could be sent.
void unavailable(NotificationDone& done, const OwnedError& error, const char* fallback) {
    done(std::unexpected("notifications are not available on this desktop: " + error.message(fallback)));
}

}  // namespace

// The click handlers of the notifications shown, by the server's id, and the
// subscriptions that feed them. Signals come only from the owner of the
// server's name (the bus checks the sender), and only ids the server gave
// this process count.
struct Notifications::Clicks {
    Ref<GDBusConnection> bus;
    guint invoked = 0;
    guint closed = 0;
    guint token = 0;
    std::map<std::uint32_t, std::function<void()>> handlers;
    // The activation token a server sends just before it reports a click:
    // the desktop's permission for the window the click brings forward to
    // take the focus.
    std::map<std::uint32_t, std::string> tokens;
    std::deque<std::uint32_t> order;

    ~Clicks() {
        if (invoked != 0) g_dbus_connection_signal_unsubscribe(bus.get(), invoked);
        if (closed != 0) g_dbus_connection_signal_unsubscribe(bus.get(), closed);
        if (token != 0) g_dbus_connection_signal_unsubscribe(bus.get(), token);
    }

    void follow(Ref<GDBusConnection> connection) {
        if (bus) return;
        bus = std::move(connection);
        auto subscribe = [this](const char* member, GDBusSignalCallback callback) {
            return g_dbus_connection_signal_subscribe(bus.get(), server_name, server_interface, member, server_path,
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
        };
        invoked = subscribe(
            "ActionInvoked", +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer self) {
                guarded("following a notification click", [&] {
                    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
                    guint32 id = 0;
                    const gchar* action = nullptr;
                    g_variant_get(parameters, "(u&s)", &id, &action);
                    if (std::string_view(action) == default_action) static_cast<Clicks*>(self)->clicked(id);
                });
            });
        closed = subscribe(
            "NotificationClosed", +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* parameters, gpointer self) {
                guarded("following a closed notification", [&] {
                    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
                    guint32 id = 0;
                    guint32 reason = 0;
                    g_variant_get(parameters, "(uu)", &id, &reason);
                    auto* clicks = static_cast<Clicks*>(self);
                    clicks->handlers.erase(id);
                    clicks->tokens.erase(id);
                });
            });
        token = subscribe(
            "ActivationToken", +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer self) {
                guarded("following a notification's activation token", [&] {
                    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
                    guint32 id = 0;
                    const gchar* value = nullptr;
                    g_variant_get(parameters, "(u&s)", &id, &value);
                    auto* clicks = static_cast<Clicks*>(self);
                    if (clicks->handlers.contains(id)) clicks->tokens[id] = value;
                });
            });
    }

    void add(std::uint32_t id, std::function<void()> handler) {
        // A server may reuse an id: the newest notification holds it.
        if (!handlers.contains(id)) order.push_back(id);
        handlers[id] = std::move(handler);
        while (order.size() > clicks_kept) {
            handlers.erase(order.front());
            tokens.erase(order.front());
            order.pop_front();
        }
    }

    void clicked(std::uint32_t id) {
        auto found = handlers.find(id);
        if (found == handlers.end()) return;
        auto handler = found->second;  // it may show another notification
        if (auto given = tokens.extract(id)) use_activation_token(given.mapped());
        handler();
    }
};

Notifications::Notifications(std::string app_name, std::string icon_name)
    : app_name_(std::move(app_name)), icon_name_(std::move(icon_name)), clicks_(std::make_shared<Clicks>()) {}

Notifications::~Notifications() = default;

void Notifications::send(const NotificationRequest& request, NotificationDone done) {
    OwnedError error;
    auto bus = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        unavailable(done, error, "no session bus");
        return;
    }
    const bool clickable = static_cast<bool>(request.on_click);
    // Subscribed before the first clickable notification is sent, so that no
    // click can come before the subscription.
    if (clickable) clicks_->follow(bus);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (clickable) {
        g_variant_builder_add(&actions, "s", default_action);
        g_variant_builder_add(&actions, "s", default_action_label);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop entry is named for the application identifier, as the
    // icon is: the server files the notification under the app with it.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon_name_.c_str()));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u,
                                         request.icon ? request.icon->c_str() : icon_name_.c_str(),
                                         request.title.c_str(), request.body.c_str(), &actions, &hints, -1);
    struct Pending {
        NotificationDone done;
        std::function<void()> on_click;
        std::weak_ptr<Clicks> clicks;
    };
    g_dbus_connection_call(
        bus.get(), server_name, server_path, server_interface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            guarded("a notification's answer", [&] {
                OwnedError call_error;
                auto reply = Ref<GVariant>::adopt(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, call_error.out()));
                if (!reply) {
                    unavailable(pending->done, call_error, "unknown error");
                    return;
                }
                if (auto clicks = pending->clicks.lock(); clicks && pending->on_click) {
                    guint32 id = 0;
                    g_variant_get(reply.get(), "(u)", &id);
                    clicks->add(id, std::move(pending->on_click));
                }
                pending->done({});
            });
        },
        new Pending{std::move(done), request.on_click, clicks_});
}

}  // namespace quorvane::platform::gtk
