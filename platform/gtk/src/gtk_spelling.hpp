// Spelling of what the user types into the pages' editable fields, checked
// by the webview in the user's languages, with suggestions in the context
// menu.
//
// The dictionaries are loaded on the main thread and hold several MiB, so
// they are loaded when a field is first focused in any frame of any window of
// the context, not at start: a user who opens the app and reads pays nothing
// for them. A script of the shell's own world in every frame says so once per
// document.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvane::platform::gtk {

// Turns spell checking on for every webview of the context, in the user's
// languages (quorvane/platform/spelling_languages.hpp). A language without a
// dictionary on the system is checked in none; the others still are.
void check_spelling(WebKitWebContext* context);

// Turns spell checking on for the webview's context when one of its pages
// first focuses an editable field. Install once per webview.
void check_spelling_on_first_edit(WebKitWebView* webview);

}  // namespace quorvane::platform::gtk
