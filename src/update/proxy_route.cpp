/*
 * Turns the proxy URIs that a resolver answers for one address into routes, each pairing what
 * libcurl gets with a text for messages. proxy_routes asks the resolver once and hands each URI to
 * proxy_route, gathering usable routes and refusal reasons side by side. The reasons reach the
 * caller only when no route is left. Routes and refusals name a URI by what without_credentials
 * makes of it.
 */
#include "update/proxy_route.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

// The proxy kinds GIO names, and libcurl's scheme for each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> curl_schemes{{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
}};

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char may hold.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string without_credentials(std::string_view uri) {
    const auto start = uri.find("://");
    if (start == std::string_view::npos) return std::string(uri);
    const std::size_t authority = start + 3;
    // The authority ends at the first of these characters or at the end of the text, so an "@" in
    // a path is not taken for the end of credentials.
    const auto end = std::min(uri.find_first_of("/?#", authority), uri.size());
    const auto at = uri.substr(authority, end - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(uri);
    return concat(uri.substr(0, authority), uri.substr(authority + at + 1));
}

Result<ProxyRoute> proxy_route(std::string_view uri) {
    const std::string shown = without_credentials(uri);
    const auto separator = uri.find("://");
    if (separator == std::string_view::npos || separator == 0) return fail(concat(shown, " (not a proxy address)"));
    const std::string scheme = lower(uri.substr(0, separator));
    const std::string_view rest = uri.substr(separator + 3);
    if (scheme == "direct") return ProxyRoute{"", std::string(platform::direct_proxy)};
    const auto known = std::ranges::find(curl_schemes, scheme, &std::pair<std::string_view, std::string_view>::first);
    if (known == curl_schemes.end()) return fail(concat(shown, " (a proxy of the unknown kind `", scheme, "`)"));
    if (rest.empty() || rest.front() == '/') return fail(concat(shown, " (a proxy address without a host)"));
    return ProxyRoute{concat(known->second, "://", rest), shown};
}

Result<std::vector<ProxyRoute>> proxy_routes(const platform::ProxyResolver& resolver, const std::string& address) {
    if (!resolver) return std::vector<ProxyRoute>{ProxyRoute{"", std::string(platform::direct_proxy)}};
    auto answer = resolver(address);
    if (!answer) return fail(concat("could not find out which proxy to use for ", address, ": ", answer.error()));
    if (answer->empty()) return fail(concat("the proxy settings name no way to reach ", address));
    std::vector<ProxyRoute> routes;
    std::string refused;
    for (const auto& uri : *answer) {
        auto route = proxy_route(uri);
        if (route) {
            routes.push_back(std::move(*route));
        } else {
            refused += concat(refused.empty() ? "" : ", ", route.error());
        }
    }
    if (routes.empty()) {
        return fail(concat("the proxy settings name no proxy the updater can use for ", address, ": ", refused,
                           "; it uses http, https and SOCKS proxies"));
    }
    return routes;
}

}  // namespace quorvane
