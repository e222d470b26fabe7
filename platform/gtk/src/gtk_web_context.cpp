#include "gtk_web_context.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "gtk_callbacks.hpp"
#include "gtk_sandbox.hpp"
#include "gtk_web_policy.hpp"
#include "quorvane/os/private_files.hpp"

namespace quorvane::platform::gtk {
namespace {

// The engine's SQLite cookie storage, beside its other website data.
constexpr const char* cookie_database = "cookies.sqlite";

// One line when `path` was narrowed (`made` holds the mode it had) or could
// not be made private; nothing when it was private already.
void say_what_was_done(const std::string& path, const Result<std::optional<unsigned>>& made) {
    if (!made) {
        std::fprintf(stderr, "website data: could not keep it to this user: %s\n", made.error().c_str());
    } else if (*made) {
        std::fprintf(stderr, "website data: %s was open to other users (mode %04o); narrowed to %04o\n", path.c_str(),
                     **made, **made & ~077u);
    }
}

}  // namespace

WebsiteDataFolders website_data_folders(const std::string& identifier) {
    const std::string data = std::string(g_get_user_data_dir()) + "/" + identifier;
    return {data, std::string(g_get_user_cache_dir()) + "/" + identifier, data + "/" + cookie_database};
}

void keep_website_data_private(const WebsiteDataFolders& folders) {
    for (const auto& folder : {folders.data, folders.cache}) say_what_was_done(folder, os::make_private_folder(folder));
    say_what_was_done(folders.cookies, os::make_private_file(folders.cookies));
}

Result<std::unique_ptr<WebContexts>> WebContexts::make(const AppSetup& setup, const WebsiteDataFolders& folders,
                                                       bool confined) {
    std::unique_ptr<WebContexts> contexts(new WebContexts(setup, confined));
    if (setup.pinned_certificate) {
        OwnedError error;
        contexts->certificate_ = Ref<GTlsCertificate>::adopt(
            g_tls_certificate_new_from_pem(setup.pinned_certificate->pem.c_str(), -1, error.out()));
        if (!contexts->certificate_) {
            return std::unexpected("the pinned development certificate is not usable: " + error.message());
        }
    }
    auto data = Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
    // Without a storage of their own the engine keeps cookies in memory, and
    // every launch would start signed out. Session cookies (no expiry) are
    // never written: they end with the app, as in a browser.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 folders.cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    contexts->persistent_ = Ref<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    contexts->configure(contexts->persistent_.get());
    // The web processes see the application's own website data and nothing
    // else of the user's.
    if (confined) {
        for (const auto& folder : {folders.data, folders.cache}) {
            webkit_web_context_add_path_to_sandbox(contexts->persistent_.get(), folder.c_str(), FALSE);
        }
    }
    return contexts;
}

WebKitWebContext* WebContexts::for_window(bool incognito) {
    if (!incognito) return persistent_.get();
    if (!ephemeral_) {
        ephemeral_ = Ref<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
        configure(ephemeral_.get());
    }
    return ephemeral_.get();
}

void WebContexts::configure(WebKitWebContext* context) {
    // Before the context starts its first web process.
    webkit_web_context_set_sandbox_enabled(context, confined_ ? TRUE : FALSE);
    if (const auto socket = wayland_socket_by_path(); socket && confined_) {
        webkit_web_context_add_path_to_sandbox(context, socket->c_str(), TRUE);
    }
    webkit_web_context_register_uri_scheme(
        context, embedded_scheme,
        +[](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<const WebContexts*>(self)->serve_embedded(request);
        },
        this, nullptr);
    install_download_policy(context, setup_);
    if (certificate_) {
        for (const auto& host : setup_.pinned_certificate->hosts) {
            webkit_web_context_allow_tls_certificate_for_host(context, certificate_.get(), host.c_str());
        }
    }
}

// Every request gets its answer: a page, or an error when there is none or
// serving it failed.
void WebContexts::serve_embedded(WebKitURISchemeRequest* request) const {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const bool served = guarded("serving an embedded page", false, [&] {
        std::optional<EmbeddedResponse> page;
        if (setup_.embedded_pages && path) page = setup_.embedded_pages(path);
        if (!page) return false;
        auto* body = new std::string(std::move(page->body));
        auto bytes = Ref<GBytes>::adopt(g_bytes_new_with_free_func(
            body->data(), body->size(), +[](gpointer b) { delete static_cast<std::string*>(b); }, body));
        auto stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
        webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())),
                                         page->mime_type.c_str());
        return true;
    });
    if (served) return;
    OwnedError error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded page at %s", path ? path : ""));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace quorvane::platform::gtk
