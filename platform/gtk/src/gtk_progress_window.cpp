#include "gtk_progress_window.hpp"

#include <algorithm>
#include <utility>

#include "gtk_callbacks.hpp"
#include "gtk_dialog_label.hpp"
#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* parts_key = "quorvane-progress-parts";
constexpr guint pulse_interval_ms = 100;

std::unexpected<std::string> no_dialog(const std::string& label) {
    return std::unexpected("no dialog with the label `" + label + "` is open");
}

// The widgets of one progress window and what it answers Cancel with; lives
// as long as the window.
struct ProgressParts {
    GtkWidget* text = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* cancel = nullptr;
    std::function<void()> on_cancel;
    bool cancellable = false;
    guint pulse = 0;  // moves a bar that has no measure

    void stop_pulse() {
        if (pulse != 0) g_source_remove(pulse);
        pulse = 0;
    }

    void apply(const ProgressState& state) {
        gtk_label_set_text(GTK_LABEL(text), state.text.c_str());
        if (state.fraction) {
            stop_pulse();
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::clamp(*state.fraction, 0.0, 1.0));
        } else if (pulse == 0) {
            gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
            pulse = g_timeout_add(
                pulse_interval_ms,
                +[](gpointer data) -> gboolean {
                    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<ProgressParts*>(data)->bar));
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
        cancellable = state.cancellable;
        gtk_widget_set_sensitive(cancel, cancellable);
    }

    void ask_to_cancel() {
        if (!cancellable || !on_cancel) return;
        guarded("cancelling the work of a progress window", [this] { on_cancel(); });
    }
};

ProgressParts* parts_of(GtkWidget* window) {
    return window == nullptr ? nullptr : static_cast<ProgressParts*>(g_object_get_data(G_OBJECT(window), parts_key));
}

void on_cancel_clicked(GtkButton*, gpointer data) { static_cast<ProgressParts*>(data)->ask_to_cancel(); }

// Closing the window asks to cancel; the window stays until the core has
// stopped the work and closes it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<ProgressParts*>(data)->ask_to_cancel();
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* parts = static_cast<ProgressParts*>(data);
    parts->stop_pulse();
    parts->cancellable = false;
    parts->on_cancel = nullptr;
}

}  // namespace

Result<> open_progress_window(const ProgressWindowRequest& request, GtkWindow* parent,
                              std::function<void()> on_cancel) {
    if (find_dialog(request.label) != nullptr) {
        return std::unexpected("a dialog with the label `" + request.label + "` is already open");
    }
    // GTK owns a toplevel until it is destroyed; this reference keeps it
    // while it is being set up.
    auto window = Ref<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!window) return std::unexpected(std::string("could not create a progress window"));
    GtkWindow* shown = GTK_WINDOW(window.get());
    gtk_window_set_title(shown, request.title.c_str());
    gtk_window_set_type_hint(shown, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(shown, FALSE);
    gtk_window_set_default_size(shown, 380, -1);
    gtk_container_set_border_width(GTK_CONTAINER(shown), 18);
    if (parent != nullptr) {
        gtk_window_set_transient_for(shown, parent);
        gtk_window_set_modal(shown, TRUE);
        gtk_window_set_destroy_with_parent(shown, TRUE);
        gtk_window_set_position(shown, GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(shown, GTK_WIN_POS_CENTER);
    }
    // Assistive technology names the window by its title.
    atk_object_set_name(gtk_widget_get_accessible(window.get()), request.title.c_str());

    auto* parts = new ProgressParts{};
    g_object_set_data_full(
        G_OBJECT(window.get()), parts_key, parts, +[](gpointer data) { delete static_cast<ProgressParts*>(data); });
    parts->on_cancel = std::move(on_cancel);
    parts->text = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(parts->text), 0.0F);
    parts->bar = gtk_progress_bar_new();
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(parts->bar), 0.1);
    atk_object_set_name(gtk_widget_get_accessible(parts->bar), "Progress");
    // The label is the application's own text, not a mnemonic.
    parts->cancel = gtk_button_new_with_label("Cancel");
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_container_add(GTK_CONTAINER(buttons), parts->cancel);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_box_pack_start(GTK_BOX(column), parts->text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), parts->bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(shown), column);

    g_signal_connect(parts->cancel, "clicked", G_CALLBACK(on_cancel_clicked), parts);
    g_signal_connect(window.get(), "delete-event", G_CALLBACK(on_delete), parts);
    g_signal_connect(window.get(), "destroy", G_CALLBACK(on_destroy), parts);
    label_dialog(window.get(), request.label);
    parts->apply(request.state);
    gtk_widget_show_all(window.get());
    return {};
}

Result<> set_progress(const std::string& label, const ProgressState& state) {
    auto* parts = parts_of(find_dialog(label));
    if (parts == nullptr) return no_dialog(label);
    parts->apply(state);
    return {};
}

Result<> close_progress(const std::string& label) {
    GtkWidget* window = find_dialog(label);
    if (parts_of(window) == nullptr) return no_dialog(label);
    gtk_widget_destroy(window);
    return {};
}

Result<> present_labelled_dialog(const std::string& label) {
    GtkWidget* dialog = find_dialog(label);
    if (dialog == nullptr) return no_dialog(label);
    gtk_window_present(GTK_WINDOW(dialog));
    return {};
}

}  // namespace quorvane::platform::gtk
