// The page bridge on WebKitGTK. The message handler lives in an isolated
// script world that page scripts cannot reach, and only the top frame gets the
// relay that forwards the page's calls to it. Every call carries the identity
// of the document that made it and is checked against the address of that
// document, if it is the one the top frame committed (gtk_document.hpp).
//
// What that guarantees: a frame's own call function refuses every call, and a
// frame of another origin cannot reach the top frame's call function or its
// relay, so it gets nothing of the top page's rights. What it does not: a
// frame of the top page's own origin can call the top frame's call function
// (`parent.quorvaneInvoke`), and its calls then carry the top page's rights;
// such a frame can script its parent anyway, so it gains nothing it did not
// have. What a page can do without the bridge is answered in gtk_web_policy.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "gtk_ref.hpp"
#include "quorvane/platform/backend.hpp"

namespace quorvane::platform::gtk {

// A user content manager for one webview: `bridge_script` in the page's own
// world of every frame, the relay in the bridge's world of the top frame,
// `page_scripts` in the page's own world of the top frame (all at document
// start), and the message handler, which calls `on_message` on the main
// thread with the message text and its reply (which answers the page even
// when dropped unanswered).
Ref<WebKitUserContentManager> make_bridge_content_manager(
    const std::string& bridge_script, const std::vector<std::string>& page_scripts,
    std::function<void(std::string text, PageReply reply)> on_message);

}  // namespace quorvane::platform::gtk
