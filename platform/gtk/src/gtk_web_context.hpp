// The web contexts the application's pages run in. The application's own
// keeps its website data (cookies, local storage, IndexedDB, the HTTP cache,
// service workers) between runs in the application's folders, kept to the
// user alone; windows set to keep nothing (incognito) share an ephemeral one,
// made when the first of them opens, which writes nothing to disk and sees
// nothing of the other. Both run their web processes in the sandbox where it
// can start, serve the embedded pages, hand downloads to the
// application's policy and trust the pinned certificate; spelling is turned
// on per context at the first edit (gtk_spelling.hpp).
#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "gtk_ref.hpp"
#include "quorvane/platform/types.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane::platform::gtk {

// Where the application's website data lives: the user's data and cache
// folders, each with a folder named for the application identifier, and the
// cookie database in the first.
struct WebsiteDataFolders {
    std::string data;
    std::string cache;
    std::string cookies;
};
WebsiteDataFolders website_data_folders(const std::string& identifier);

// Makes the folders (0700) and the cookie database (0600) the user's alone,
// whatever the umask, before the engine writes to them; narrows what others
// could reach and says so in one line on standard error for each. A failure
// is one line too: the engine still runs, with what modes there are.
void keep_website_data_private(const WebsiteDataFolders& folders);

class WebContexts {
public:
    // The application's own context, over `folders`. `setup` outlives it.
    // With `confined`, every web process of every context runs in the
    // sandbox (gtk_sandbox.hpp), given the application's data and cache
    // folders only.
    static Result<std::unique_ptr<WebContexts>> make(const AppSetup& setup, const WebsiteDataFolders& folders,
                                                     bool confined);

    WebContexts(const WebContexts&) = delete;
    WebContexts& operator=(const WebContexts&) = delete;

    // The context of a new window: the application's own, or the ephemeral
    // one for a window set to `incognito`.
    WebKitWebContext* for_window(bool incognito);

private:
    WebContexts(const AppSetup& setup, bool confined) : setup_(setup), confined_(confined) {}
    void configure(WebKitWebContext* context);
    void serve_embedded(WebKitURISchemeRequest* request) const;

    const AppSetup& setup_;
    bool confined_;
    Ref<GTlsCertificate> certificate_;
    Ref<WebKitWebContext> persistent_;
    Ref<WebKitWebContext> ephemeral_;
};

}  // namespace quorvane::platform::gtk
