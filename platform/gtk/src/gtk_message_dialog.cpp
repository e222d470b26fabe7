#include "gtk_message_dialog.hpp"

#include <memory>

#include "gtk_callbacks.hpp"
#include "gtk_dialog_label.hpp"
#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {
namespace {

using MessageDone = quorvane::UniqueFunction<void(Result<bool>)>;

// Lives as long as the dialog; whatever ends the dialog (a button, the close
// button, Escape, its parent going away) answers exactly once.
struct MessageState {
    MessageDone done;

    void answer(bool accepted) {
        if (!done) return;
        auto callback = std::move(done);
        done = nullptr;
        callback(accepted);
    }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    guarded("a message box's answer",
            [&] { static_cast<MessageState*>(data)->answer(response == GTK_RESPONSE_ACCEPT); });
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_gone(gpointer data) {
    std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
    guarded("a message box's answer", [&] { state->answer(false); });
}

}  // namespace

void run_message_dialog(const MessageDialogRequest& request, GtkWindow* parent, MessageDone done) {
    // GTK owns a toplevel until it is destroyed; this reference keeps it
    // while it is being set up.
    auto dialog = Ref<GtkWidget>::retain(gtk_message_dialog_new(
        parent, parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT) : GtkDialogFlags(0),
        GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", request.text.c_str()));
    if (!dialog) {
        done(std::unexpected(std::string("could not create a message box")));
        return;
    }
    gtk_window_set_title(GTK_WINDOW(dialog.get()), request.title.c_str());
    // Assistive technology names the box by its title, not by its style
    // ("Information"), which GTK gives it by default.
    atk_object_set_name(gtk_widget_get_accessible(dialog.get()), request.title.c_str());
    GtkDialog* box = GTK_DIALOG(dialog.get());
    // The labels are the application's own texts, not mnemonics.
    const auto add_button = [box](const std::string& label, gint response) {
        gtk_button_set_use_underline(GTK_BUTTON(gtk_dialog_add_button(box, label.c_str(), response)), FALSE);
    };
    if (request.buttons) {
        add_button(request.buttons->cancel, GTK_RESPONSE_CANCEL);
        add_button(request.buttons->accept, GTK_RESPONSE_ACCEPT);
    } else {
        add_button("OK", GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(box, GTK_RESPONSE_OK);
    }
    if (request.label) label_dialog(dialog.get(), *request.label);
    auto* state = new MessageState{std::move(done)};
    g_object_set_data_full(G_OBJECT(dialog.get()), "quorvane-message-state", state, on_gone);
    g_signal_connect(dialog.get(), "response", G_CALLBACK(on_response), state);
    gtk_widget_show_all(dialog.get());
}

}  // namespace quorvane::platform::gtk
