// The URL API's getters by name, and comparing them with the components a
// web-platform-tests case expects.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "quorvane/url/url.hpp"

namespace quorvane::wpt {

inline std::string url_component(const url::Url& u, std::string_view name) {
    if (name == "href") return u.href();
    if (name == "origin") return url::origin_of(u).serialize();
    if (name == "protocol") return u.protocol();
    if (name == "username") return u.username;
    if (name == "password") return u.password;
    if (name == "host") return u.host_and_port();
    if (name == "hostname") return u.hostname();
    if (name == "port") return u.port_string();
    if (name == "pathname") return u.pathname();
    if (name == "search") return u.search();
    if (name == "hash") return u.hash();
    return "<no getter " + std::string(name) + ">";
}

// The first expected component (of the getters above) the URL does not
// have, described; empty when all match. Other members are ignored.
inline std::string component_mismatch(const nlohmann::json& expected, const url::Url& u) {
    static constexpr const char* names[] = {"href",     "origin", "protocol", "username", "password", "host",
                                            "hostname", "port",   "pathname", "search",   "hash"};
    for (const char* name : names) {
        if (!expected.contains(name)) continue;
        const std::string want = expected[name].get<std::string>();
        const std::string got = url_component(u, name);
        if (want != got) return std::string(name) + ": expected \"" + want + "\", got \"" + got + "\"";
    }
    return {};
}

// How domain to ASCII is seen through the URL API: "https://" + `host_text`
// + "/x" must fail when `output` is null, and otherwise have `output` as its
// host. Empty when it does, otherwise what went wrong.
inline std::string host_mismatch(const std::string& host_text, const nlohmann::json& output) {
    const auto result = url::parse("https://" + host_text + "/x");
    if (output.is_null()) return result ? "parsed with host \"" + result->hostname() + "\" but must fail" : "";
    if (!result) return "failed with \"" + result.error() + "\"";
    const std::string host = output.get<std::string>();
    if (result->host_and_port() != host) return "host \"" + result->host_and_port() + "\"";
    if (result->hostname() != host) return "hostname \"" + result->hostname() + "\"";
    if (result->pathname() != "/x") return "pathname \"" + result->pathname() + "\"";
    if (result->href() != "https://" + host + "/x") return "href \"" + result->href() + "\"";
    return {};
}

}  // namespace quorvane::wpt
