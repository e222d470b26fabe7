// Where links go. A page the access policy admits has its new-window
// requests (a link with a target of its own, window.open) and a person's
// clicks on links in the top frame to addresses outside the app opened in
// the user's default browser, and the window stays; every other navigation
// (redirects, form submissions, script navigations, frames) goes on in the
// window as gtk_web_policy decides. The core answers through
// `AppSetup::page_may` (OpenWindow, LeaveForLink, OpenInBrowser).
//
// WebKit does not say which frame asked for a navigation, so the top frame
// announces what it opens: a script of the page's world in the top frame
// only marks link clicks and window.open calls, and a relay in a world of
// its own passes the address on. A request nobody announced came from a
// frame inside the page and opens nothing. (A frame of the top page's own
// origin can announce for it; it can act for its parent anyway.)
//
// The context menu loses the items that would do nothing (new windows,
// downloads the shell would cancel) and gains "Open Link in Browser".
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "quorvane/platform/types.hpp"

namespace quorvane::platform::gtk {

// Install before gtk_web_policy's `install_web_policy`, whose policy handler
// then decides only what this one leaves. `setup` must outlive the webview.
void install_navigation(WebKitWebView* webview, const std::string& label, const AppSetup& setup);

// Whether the navigation to `address` that the webview lately decided was the
// committed document's own: an address of its origin, one it announced (its
// link clicks, window.open), or a redirect of such a navigation. False for
// one it did not decide, and for one a frame started (a link with
// target="_top" included).
bool started_by_committed_document(WebKitWebView* webview, const std::string& address);

// Opens `address` in the user's default application for it (the browser for
// web addresses); a failure is one line on standard error.
void open_in_browser(const std::string& address);

}  // namespace quorvane::platform::gtk
