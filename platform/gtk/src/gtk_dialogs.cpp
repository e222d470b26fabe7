/*
 * Shows one native file chooser per request and turns its response into a `FileDialogAnswer`.
 * `run_file_dialog` sets the chooser up, shows it and returns without waiting; a heap-allocated
 * state carries the chooser and the caller's callback to `on_response`, which takes the state back
 * and frees it. An accepted response is read by `chosen_file`, any other answers with an empty
 * optional.
 */
#include "gtk_dialogs.hpp"

#include <memory>

#include "gtk_callbacks.hpp"
#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {
namespace {

using DialogDone = quorvane::UniqueFunction<void(FileDialogAnswer)>;

struct DialogState {
    // GTK does not own a native dialog as it does a toplevel window, so this reference keeps the
    // chooser alive while it is open.
    Ref<GtkFileChooserNative> dialog;
    DialogDone done;
};

// Has three outcomes: no file gives an empty optional, a file with a local path gives that path,
// and a location without one gives an error that names its URI.
FileDialogAnswer chosen_file(GtkFileChooser* chooser) {
    auto file = Ref<GFile>::adopt(gtk_file_chooser_get_file(chooser));
    if (!file) return std::optional<std::string>{};
    OwnedString path(g_file_get_path(file.get()));
    if (path) return std::optional<std::string>(path.get());
    OwnedString uri(g_file_get_uri(file.get()));
    return std::unexpected("the chosen location is not a local file: " + to_string(uri));
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    // The state goes with this callback, whatever happens in it.
    std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
    guarded("a file dialog's answer", [&] {
        FileDialogAnswer answer = std::optional<std::string>{};
        if (response == GTK_RESPONSE_ACCEPT) answer = chosen_file(GTK_FILE_CHOOSER(state->dialog.get()));
        auto done = std::move(state->done);
        done(std::move(answer));
    });
}

}  // namespace

void run_file_dialog(const FileDialogRequest& request, GtkWindow* parent, DialogDone done) {
    const bool save = request.kind == FileDialogKind::Save;
    auto dialog = Ref<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        request.title ? request.title->c_str() : (save ? "Save File" : "Open File"), parent,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    if (parent != nullptr) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.directory) gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
    if (save && request.file_name) gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
    for (const auto& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& extension : wanted.extensions) {
            // Extensions come without their dot: "png" becomes the pattern "*.png".
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // The state copies the reference, so the dialog outlives the local `dialog`; from here on only
    // `on_response` frees the state.
    auto* state = new DialogState{dialog, std::move(done)};
    g_signal_connect(dialog.get(), "response", G_CALLBACK(on_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
}

}  // namespace quorvane::platform::gtk
