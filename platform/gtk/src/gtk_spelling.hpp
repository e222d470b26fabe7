// Spelling of what the user types into the pages' editable fields, checked
// by the webview in the user's languages, with suggestions in the context
// menu.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvane::platform::gtk {

// Turns spell checking on for every webview of the context, in the user's
// languages (quorvane/platform/spelling_languages.hpp). A language without a
// dictionary on the system is checked in none; the others still are.
void check_spelling(WebKitWebContext* context);

}  // namespace quorvane::platform::gtk
