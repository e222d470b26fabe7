// A page's way to the user's files outside the bridge: the file chooser of an
// `<input type=file>`, and files dropped onto the page. Both give the page
// what the user picks, so both are for the app alone: the top frame of the
// committed document, when the policy lets it read files
// (`PageAction::ChooseFiles`).
//
// WebKit does not say which frame asks for a chooser. The top frame's
// document announces each request of its own (a click on one of its file
// fields, or its `showPicker()`) from the shell's own script world, which
// pages cannot reach; the request and its announcement come in either order.
// Any other request is cancelled, with one line on standard error:
// "file chooser for {address} refused: {why}". The chooser the shell shows
// is its own, over the window.
//
// A drop does not say which frame it lands on either: files are dropped only
// onto a window whose committed document may have them.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "quorvane/platform/types.hpp"

namespace quorvane::platform::gtk {

// `label` names the webview's window; `setup` outlives the webview. Install
// after `track_committed_document`.
void install_page_files(WebKitWebView* webview, const std::string& label, const AppSetup& setup);

}  // namespace quorvane::platform::gtk
