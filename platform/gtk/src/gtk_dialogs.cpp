#include "gtk_dialogs.hpp"

#include <gtk/gtk.h>

namespace quorvane::platform::gtk {
namespace {

struct DialogState {
    GtkFileChooserNative* dialog;
    std::function<void(FileDialogAnswer)> done;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    auto* state = static_cast<DialogState*>(data);
    FileDialogAnswer answer = std::optional<std::string>{};
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(state->dialog));
        char* path = file ? g_file_get_path(file) : nullptr;
        if (path != nullptr) {
            answer = std::optional<std::string>(path);
        } else {
            char* uri = file ? g_file_get_uri(file) : nullptr;
            answer = std::unexpected(std::string("the chosen location is not a local file: ") + (uri ? uri : ""));
            g_free(uri);
        }
        g_free(path);
        if (file) g_object_unref(file);
    }
    auto done = std::move(state->done);
    g_object_unref(state->dialog);
    delete state;
    done(std::move(answer));
}

}  // namespace

void run_file_dialog(const FileDialogRequest& request, std::function<void(FileDialogAnswer)> done) {
    const bool save = request.kind == FileDialogKind::Save;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title ? request.title->c_str() : (save ? "Save File" : "Open File"), nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.directory) gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
    if (save && request.file_name) gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
    for (const auto& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& extension : wanted.extensions) {
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    auto* state = new DialogState{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void send_notification(const std::string& app_name, const std::string& app_icon,
                       const NotificationRequest& request, std::function<void(Result<>)> done) {
    auto* pending = new std::function<void(Result<>)>(std::move(done));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string message = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        (*pending)(std::unexpected("notifications are not available on this desktop: " + message));
        delete pending;
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u,
                                         request.icon ? request.icon->c_str() : app_icon.c_str(), request.title.c_str(),
                                         request.body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* callback = static_cast<std::function<void(Result<>)>*>(data);
            GError* call_error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &call_error);
            if (reply != nullptr) {
                g_variant_unref(reply);
                (*callback)({});
            } else {
                std::string message = call_error ? call_error->message : "unknown error";
                if (call_error) g_error_free(call_error);
                (*callback)(std::unexpected("notifications are not available on this desktop: " + message));
            }
            delete callback;
        },
        pending);
    g_object_unref(bus);
}

}  // namespace quorvane::platform::gtk
