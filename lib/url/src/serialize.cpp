// The URL serializer and the URL API's component getters.
#include <string>

#include "quorvane/url/url.hpp"

namespace quorvane::url {
namespace {

void append_path(std::string& out, const Url& url) {
    if (url.opaque_path) {
        out += *url.opaque_path;
        return;
    }
    for (const auto& segment : url.path) {
        out.push_back('/');
        out += segment;
    }
}

}  // namespace

std::string Url::href(bool exclude_fragment) const {
    std::string out = scheme;
    out.push_back(':');
    if (host) {
        out += "//";
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) {
                out.push_back(':');
                out += password;
            }
            out.push_back('@');
        }
        out += host_and_port();
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Keeps "//" at the start of the path from reading as an authority.
        out += "/.";
    }
    append_path(out, *this);
    if (query) {
        out.push_back('?');
        out += *query;
    }
    if (!exclude_fragment && fragment) {
        out.push_back('#');
        out += *fragment;
    }
    return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const {
    if (!host) return {};
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_string() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
    std::string out;
    append_path(out, *this);
    return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

}  // namespace quorvane::url
