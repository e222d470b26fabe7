#include "gtk_dialog_label.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* label_key = "quorvane-dialog-label";

}  // namespace

void label_dialog(GtkWidget* dialog, const std::string& label) {
    g_object_set_data_full(G_OBJECT(dialog), label_key, g_strdup(label.c_str()), g_free);
}

GtkWidget* find_dialog(const std::string& label) {
    // A destroyed window has left the list already; the list's entries are
    // not references of its own.
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* entry = toplevels; entry != nullptr && found == nullptr; entry = entry->next) {
        const auto* named = static_cast<const char*>(g_object_get_data(G_OBJECT(entry->data), label_key));
        if (named != nullptr && label == named) found = GTK_WIDGET(entry->data);
    }
    g_list_free(toplevels);
    return found;
}

}  // namespace quorvane::platform::gtk
