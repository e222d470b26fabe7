// Which way a request of the updater takes: the proxies the desktop's
// settings name for its address (platform::ProxyResolver), as libcurl takes
// them. The resolver is the only source: libcurl's own reading of the
// environment's proxy variables stays off.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorvane/platform/types.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

struct ProxyRoute {
    // For libcurl: empty for a direct connection, else the proxy's URI
    // (credentials included) with the scheme libcurl knows its kind by.
    std::string proxy;
    // How texts name it: the proxy's URI without credentials ("direct://"
    // for a direct connection).
    std::string shown;
    bool direct() const { return proxy.empty(); }
    friend bool operator==(const ProxyRoute&, const ProxyRoute&) = default;
};

// One URI of the resolver's answer as a route. "direct://"; http and https
// proxies; SOCKS ("socks" and "socks5" as SOCKS 5 with the host name resolved
// by the proxy, "socks4a", "socks4"). Any other kind, or a text that is no
// proxy URI, gives the reason it cannot be used.
Result<ProxyRoute> proxy_route(std::string_view uri);

// The routes to try for `address`, in the resolver's order, leaving out
// proxies the updater cannot use; an absent resolver means direct only.
// Fails with one plain text when the lookup fails, answers nothing, or names
// no proxy the updater can use: never a direct connection in place of the
// proxy the settings name.
Result<std::vector<ProxyRoute>> proxy_routes(const platform::ProxyResolver& resolver, const std::string& address);

// `uri` with any user name and password left out.
std::string without_credentials(std::string_view uri);

}  // namespace quorvane
