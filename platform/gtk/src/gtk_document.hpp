// The document a webview's top frame has committed (see
// quorvane/platform/committed_document.hpp), on WebKitGTK.
//
// The shell's own script world (`shell_world`) gets, in the top frame and
// before any other of its scripts, the document's identity as the world's
// constant `document_identity_name`, and announces it with the document's
// address to the shell. Relays in that world put the identity in front of
// what they send; `from_committed_document` takes it off again and says
// whether the committed document sent it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace quorvane::platform::gtk {

inline constexpr const char* shell_world = "quorvane-bridge";
inline constexpr const char* document_identity_name = "quorvaneDocument";

// Adds the identity script to `manager`: it must be the first script of the
// shell's world.
void add_document_identity(WebKitUserContentManager* manager);

// Follows the webview's top-frame commits and its documents' announcements
// (the webview's user content manager has the identity script). Install
// before anything else connects to the webview's load-changed, so that they
// see the new commit.
void track_committed_document(WebKitWebView* webview);

// The address the top frame committed ("" before its first commit, or for a
// webview that is not tracked). What the shell decides on a page's behalf
// without a message of the page's is decided on this address.
std::string committed_address(WebKitWebView* webview);

// The address the committed document showed when it last sent the shell a
// bridge message: its in-page navigation included, its origin the committed
// address's.
std::string shown_address(WebKitWebView* webview);

// `text` as a relay in the shell's world sent it: "<identity> <rest>". The
// rest when the identity is the committed document's; nothing otherwise.
std::optional<std::string_view> from_committed_document(WebKitWebView* webview, std::string_view text);

// The address of the page that sent a bridge message, for a message sent as
// "<identity> <address> <message>": the address the document reports (its
// in-page navigation included) when it has the committed address's origin,
// else the committed address; nothing when the committed document did not
// send it. `text` keeps only the message.
std::optional<std::string> take_sender_address(WebKitWebView* webview, std::string& text);

}  // namespace quorvane::platform::gtk
