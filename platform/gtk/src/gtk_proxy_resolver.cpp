#include "gtk_proxy_resolver.hpp"

#include <string>
#include <vector>

#include <gio/gio.h>

#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {

ProxyResolver desktop_proxy_resolver() {
    // The default resolver is made once per process and watches its settings
    // on the main context of the thread that made it.
    auto resolver = Ref<GProxyResolver>::retain(g_proxy_resolver_get_default());
    return [resolver](const std::string& address) -> Result<std::vector<std::string>> {
        if (!resolver) return fail(std::string("GIO offers no proxy resolver"));
        OwnedError error;
        const OwnedStrv proxies(g_proxy_resolver_lookup(resolver.get(), address.c_str(), nullptr, error.out()));
        if (!proxies) return fail(error.message("the proxy resolver gave no answer"));
        std::vector<std::string> found;
        for (gchar** proxy = proxies.get(); *proxy != nullptr; ++proxy) found.emplace_back(*proxy);
        return found;
    };
}

}  // namespace quorvane::platform::gtk
