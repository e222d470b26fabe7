/*
 * Builds the find bar's widgets and connects them to the webview's find controller. A change in
 * the field runs `search`, which starts both a search and a count; the controller answers later
 * through signals, and `show_count` writes the result into the label. `next` and `previous` step
 * through matches of the field's text, and `close` ends the search and hides the bar. The signal
 * handlers hold a plain pointer to the bar, so it must stay at one address while they are
 * connected.
 */
#include "gtk_find_bar.hpp"

#include <string>

#include "gtk_callbacks.hpp"

namespace quorvane::platform::gtk {
namespace {

// The search and the count share these options, so the number shown is counted by the same rules
// as the matches found. Wrapping takes the next match after the last back to the first.
constexpr guint32 find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// Gives a widget the name assistive technology reads, and a tooltip for
// buttons that show only an icon.
void name(GtkWidget* widget, const char* text) {
    atk_object_set_name(gtk_widget_get_accessible(widget), text);
    gtk_widget_set_tooltip_text(widget, text);
}

GtkWidget* icon_button(const char* icon, const char* label) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(button, FALSE);  // Tab stays in the field
    name(button, label);
    return button;
}

// Connects a button to a member function of the bar. A member pointer does not fit into a
// `gpointer`, so it travels with the bar in a small heap object, which the closure's destroy
// notification deletes when the handler goes away with its button.
template <typename Member>
void on_click(GtkWidget* button, FindBar* bar, Member member) {
    struct Click {
        FindBar* bar;
        Member member;
    };
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            guarded("the find bar", [data] {
                auto* click = static_cast<Click*>(data);
                (click->bar->*click->member)();
            });
        }),
        new Click{bar, member}, [](gpointer data, GClosure*) { delete static_cast<Click*>(data); },
        GConnectFlags(0));
}

}  // namespace

FindBar::FindBar(WebKitWebView* webview)
    : webview_(webview), finder_(Ref<WebKitFindController>::retain(webkit_web_view_get_find_controller(webview))) {
    bar_ = Ref<GtkBox>::retain(GTK_BOX(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6)));
    gtk_container_set_border_width(GTK_CONTAINER(bar_.get()), 4);
    name(GTK_WIDGET(bar_.get()), "Find in Page");

    GtkWidget* field = gtk_search_entry_new();
    // This and `count_` are plain pointers; the box the widgets are packed into holds them.
    field_ = GTK_ENTRY(field);
    atk_object_set_name(gtk_widget_get_accessible(field), "Find in page");
    gtk_entry_set_placeholder_text(field_, "Find in page");
    gtk_entry_set_width_chars(field_, 28);
    GtkWidget* count = gtk_label_new("");
    count_ = GTK_LABEL(count);
    GtkWidget* previous = icon_button("go-up-symbolic", "Previous Match");
    GtkWidget* next = icon_button("go-down-symbolic", "Next Match");
    GtkWidget* close = icon_button("window-close-symbolic", "Close Find Bar");

    gtk_box_pack_start(bar_.get(), field, FALSE, FALSE, 0);
    gtk_box_pack_start(bar_.get(), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(bar_.get(), next, FALSE, FALSE, 0);
    gtk_box_pack_start(bar_.get(), count, FALSE, FALSE, 6);
    gtk_box_pack_end(bar_.get(), close, FALSE, FALSE, 0);
    // The order matters. Showing everything first makes the children visible, and would do nothing
    // once no-show-all is set. That flag then keeps a later show-all on the window from revealing
    // the bar, and hiding the box alone lets `open` bring everything back with a single show.
    gtk_widget_show_all(GTK_WIDGET(bar_.get()));
    gtk_widget_set_no_show_all(GTK_WIDGET(bar_.get()), TRUE);
    gtk_widget_hide(GTK_WIDGET(bar_.get()));

    on_click(previous, this, &FindBar::previous);
    on_click(next, this, &FindBar::next);
    on_click(close, this, &FindBar::close);
    // A search entry emits this a short moment after the typing pauses, not at each key, so a
    // quickly typed word starts one search.
    g_signal_connect(field, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
                         guarded("the find bar", [self] { static_cast<FindBar*>(self)->search(); });
                     }),
                     this);
    // Enter: the next match; Escape: the bar closes.
    g_signal_connect(field, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
                         guarded("the find bar", [self] { static_cast<FindBar*>(self)->next(); });
                     }),
                     this);
    g_signal_connect(field, "stop-search", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
                         guarded("the find bar", [self] { static_cast<FindBar*>(self)->close(); });
                     }),
                     this);
    // Shift+Enter: the previous match.
    g_signal_connect(field, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                         return guarded("the find bar", FALSE, [&]() -> gboolean {
                             const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
                             if (!enter || (event->state & GDK_SHIFT_MASK) == 0) return FALSE;
                             static_cast<FindBar*>(self)->previous();
                             // TRUE ends the handling of the key here, so the entry does not act
                             // on it as well; FALSE lets the other keys, plain Enter among them,
                             // reach the entry.
                             return TRUE;
                         });
                     }),
                     this);
    g_signal_connect(finder_.get(), "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint matches, gpointer self) {
                         guarded("the find bar", [&] { static_cast<FindBar*>(self)->show_count(matches); });
                     }),
                     this);
    // Shows "No matches" for a search without a result, whether or not a count of zero arrives
    // too.
    g_signal_connect(finder_.get(), "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer self) {
                         guarded("the find bar", [&] { static_cast<FindBar*>(self)->show_count(0); });
                     }),
                     this);
}

// The controller belongs to the webview and can outlive the bar, so its handlers have to go before
// `this` does.
FindBar::~FindBar() { g_signal_handlers_disconnect_by_data(finder_.get(), this); }

void FindBar::open() {
    gtk_widget_show(GTK_WIDGET(bar_.get()));
    gtk_widget_grab_focus(GTK_WIDGET(field_));
    // An end of -1 means the end of the text, so the next typed character replaces the former
    // search.
    gtk_editable_select_region(GTK_EDITABLE(field_), 0, -1);
}

void FindBar::next() {
    if (!gtk_widget_get_visible(GTK_WIDGET(bar_.get()))) open();
    // An empty field has nothing to step through, so the call then does no more than open the bar.
    if (gtk_entry_get_text_length(field_) > 0) webkit_find_controller_search_next(finder_.get());
}

void FindBar::previous() {
    if (!gtk_widget_get_visible(GTK_WIDGET(bar_.get()))) open();
    if (gtk_entry_get_text_length(field_) > 0) webkit_find_controller_search_previous(finder_.get());
}

void FindBar::close() {
    // Removes the highlights but leaves the field's text, which `open` offers again, selected.
    webkit_find_controller_search_finish(finder_.get());
    gtk_widget_hide(GTK_WIDGET(bar_.get()));
    gtk_widget_grab_focus(GTK_WIDGET(webview_));
}

void FindBar::search() {
    const std::string text = gtk_entry_get_text(field_);
    // No count is requested for an empty field, so the label is cleared here rather than by an
    // answer from the controller.
    if (text.empty()) {
        webkit_find_controller_search_finish(finder_.get());
        gtk_label_set_text(count_, "");
        return;
    }
    // G_MAXUINT sets no practical limit on the matches. The search selects and highlights, while
    // the number for the label comes from the separate count below, through counted-matches.
    webkit_find_controller_search(finder_.get(), text.c_str(), find_options, G_MAXUINT);
    webkit_find_controller_count_matches(finder_.get(), text.c_str(), find_options, G_MAXUINT);
}

void FindBar::show_count(guint matches) {
    // The count arrives asynchronously: one requested before the field was emptied would otherwise
    // write a number next to an empty field.
    if (gtk_entry_get_text_length(field_) == 0) return;
    // 0 gives "No matches", 1 gives "1 match" and 12 gives "12 matches".
    const std::string text = matches == 0   ? std::string("No matches")
                             : matches == 1 ? std::string("1 match")
                                            : std::to_string(matches) + " matches";
    gtk_label_set_text(count_, text.c_str());
}

}  // namespace quorvane::platform::gtk
