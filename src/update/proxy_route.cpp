#include "update/proxy_route.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "quorvane/text/concat.hpp"
#include "quorvane/url/url.hpp"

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

// The text after "scheme://" with everything up to its last '@' left out: the
// shown form of an address the URL parser cannot read, which may still hold
// a user name and password (a raw '/' in a password ends the host there).
std::string after_last_at(std::string_view uri) {
    const auto start = uri.find("://");
    const std::size_t authority = start == std::string_view::npos ? 0 : start + 3;
    const auto at = uri.rfind('@');
    if (at == std::string_view::npos || at < authority) return std::string(uri);
    return concat(uri.substr(0, authority), uri.substr(at + 1));
}

// Whether the parser read the whole user name and password as such: a raw '/'
// in a password ends the authority early, and the rest, '@' and host
// included, lands in the path.
bool credentials_read_whole(const url::Url& url) {
    const std::string rest = concat(url.pathname(), url.search(), url.hash());
    return url.host && !url.host->empty() && rest.find('@') == std::string::npos;
}

// `url` serialised with or without its user name and password, and without the
// lone "/" path the parser gives a special address: a proxy has no path.
std::string serialize(url::Url url, bool with_credentials) {
    if (!with_credentials) {
        url.username.clear();
        url.password.clear();
    }
    std::string text = url.href();
    if (url.pathname() == "/" && !url.query && !url.fragment && text.ends_with('/')) text.pop_back();
    return text;
}

}  // namespace

std::string without_credentials(std::string_view uri) {
    const auto parsed = url::parse(uri);
    if (parsed && credentials_read_whole(*parsed)) return serialize(*parsed, false);
    return after_last_at(uri);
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
    // libcurl is given the parser's form: user name and password
    // percent-encoded, so that a '/', '@' or ':' in them cannot move the host.
    const auto parsed = url::parse(uri);
    if (!parsed || !credentials_read_whole(*parsed)) {
        const bool has_credentials = after_last_at(uri).size() != uri.size();
        return fail(concat(shown, " (not a proxy address: ",
                           parsed || has_credentials
                               ? "a '/', '?' or '#' in its user name or password must be percent-encoded"
                               : parsed.error(),
                           ")"));
    }
    const std::string canonical = serialize(*parsed, true);
    return ProxyRoute{concat(known->second, canonical.substr(canonical.find(':'))), shown};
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
