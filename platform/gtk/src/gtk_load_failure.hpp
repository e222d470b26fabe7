// When a window's page cannot be shown: the shell's own error page in place
// of WebKit's for a top-frame load that failed (not one that was cancelled,
// turned into a download or stopped by the shell's own policy), retries with
// growing waits and at once when the network comes back, and a reload when
// the web process ends, up to the third crash in ten minutes. The decisions
// are the platform's (quorvane/platform/load_recovery.hpp); this is the
// WebKitGTK side.
//
// The error page is loaded as HTML of no network address (about:blank), so
// the access policy gives it nothing of the hosted app's rights. Its button
// is a plain link to the address that failed.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "quorvane/platform/types.hpp"

namespace quorvane::platform::gtk {

// Watches the webview's loads and web process; `label` names its window in
// the lines on standard error, `appearance` answers the system's appearance
// now. Install it before the backend's own load-changed handler.
void install_load_recovery(WebKitWebView* webview, const std::string& label, const std::string& product_name,
                           std::function<Appearance()> appearance);

// True while the webview's current top-frame load has failed or is the
// shell's error page: its end is no loaded page.
bool load_shows_no_page(WebKitWebView* webview);

// Loads the window's page again (bypassing the cache when asked); on the
// error page, the address that failed. A navigation like any other: the
// access policy decides for the page that loads.
void reload(WebKitWebView* webview, bool bypass_cache);

// Shows the error page again in the system's appearance now, if it shows.
void follow_appearance(WebKitWebView* webview);

}  // namespace quorvane::platform::gtk
