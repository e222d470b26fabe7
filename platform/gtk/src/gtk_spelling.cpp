/*
 * Passes GLib's locale names through `spelling_languages` and gives the result to a WebKit
 * context.
 */
#include "gtk_spelling.hpp"

#include <string>
#include <vector>

#include <glib.h>

#include "quorvane/platform/spelling_languages.hpp"

namespace quorvane::platform::gtk {

void check_spelling(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
    const auto languages = spelling_languages(names);
    std::vector<const gchar*> list;
    // The pointers borrow from `languages`, which must stay unchanged until WebKit's call returns;
    // the null ends the list.
    for (const auto& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace quorvane::platform::gtk
