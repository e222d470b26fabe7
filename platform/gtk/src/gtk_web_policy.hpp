// The shell's answers to what WebKit lets a page do on its own, outside the
// bridge: downloads, script dialogs, printing, permission requests, full
// screen, navigation to other schemes, new windows, and the web settings that
// widen a page's reach. The backend only reports what a page asks for and
// which frame asked, as far as WebKit tells; the core decides through
// `AppSetup::page_may` and `AppSetup::on_download`.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "quorvane/platform/backend.hpp"

namespace quorvane::platform::gtk {

// Hands every download of the context's webviews to `setup.on_download`.
// `setup` must outlive the context.
void install_download_policy(WebKitWebContext* context, const AppSetup& setup);

// Answers the webview's own requests; `label` names its window. `setup` must
// outlive the webview.
void install_web_policy(WebKitWebView* webview, const std::string& label, const AppSetup& setup);

}  // namespace quorvane::platform::gtk
