// A window's find bar: a search field below the page with the number of
// matches, the next and previous match (Enter and Shift+Enter in the field,
// Ctrl+G and Ctrl+Shift+G from the menu), closed with Escape, which gives
// the focus back to the page. WebKit's find controller finds and highlights.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {

class FindBar {
public:
    // The bar starts hidden; pack `widget()` into the window.
    explicit FindBar(WebKitWebView* webview);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(bar_.get()); }

    // Shows the bar with the focus in its field, its text selected.
    void open();
    // The next or previous match of the field's text; opens the bar first
    // when it is closed.
    void next();
    void previous();
    // Hides the bar, clears the highlights and focuses the page.
    void close();

private:
    void search();
    void show_count(guint matches);

    WebKitWebView* webview_;  // the window owns it and this bar alike
    Ref<WebKitFindController> finder_;
    Ref<GtkBox> bar_;
    GtkEntry* field_ = nullptr;
    GtkLabel* count_ = nullptr;
};

}  // namespace quorvane::platform::gtk
