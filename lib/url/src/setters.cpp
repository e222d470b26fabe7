// The URL API's setters: each runs the basic URL parser with its state
// override on the URL itself, after the API's own preliminary steps.
#include <string>

#include "parser.hpp"
#include "percent_encoding.hpp"
#include "quorvane/url/url.hpp"

namespace quorvane::url {
namespace {

using detail::State;

bool run(Url& url, std::string_view value, State state) {
    return detail::basic_parse(value, nullptr, url, state).has_value();
}

bool cannot_have_credentials_or_port(const Url& url) { return !url.host || url.host->empty() || url.scheme == "file"; }

}  // namespace

bool set_href(Url& url, std::string_view value) {
    auto parsed = parse(value);
    if (!parsed) return false;
    url = std::move(*parsed);
    return true;
}

bool set_protocol(Url& url, std::string_view value) {
    std::string input(value);
    input.push_back(':');
    return run(url, input, State::scheme_start);
}

bool set_username(Url& url, std::string_view value) {
    if (cannot_have_credentials_or_port(url)) return true;
    url.username = detail::percent_encode(value, detail::EncodeSet::userinfo);
    return true;
}

bool set_password(Url& url, std::string_view value) {
    if (cannot_have_credentials_or_port(url)) return true;
    url.password = detail::percent_encode(value, detail::EncodeSet::userinfo);
    return true;
}

bool set_host(Url& url, std::string_view value) {
    if (url.has_opaque_path()) return true;
    return run(url, value, State::host);
}

bool set_hostname(Url& url, std::string_view value) {
    if (url.has_opaque_path()) return true;
    return run(url, value, State::hostname);
}

bool set_port(Url& url, std::string_view value) {
    if (cannot_have_credentials_or_port(url)) return true;
    if (value.empty()) {
        url.port.reset();
        return true;
    }
    return run(url, value, State::port);
}

bool set_pathname(Url& url, std::string_view value) {
    if (url.has_opaque_path()) return true;
    url.path.clear();
    return run(url, value, State::path_start);
}

bool set_search(Url& url, std::string_view value) {
    if (value.empty()) {
        url.query.reset();
        return true;
    }
    if (value.front() == '?') value.remove_prefix(1);
    url.query = std::string();
    return run(url, value, State::query);
}

bool set_hash(Url& url, std::string_view value) {
    if (value.empty()) {
        url.fragment.reset();
        return true;
    }
    if (value.front() == '#') value.remove_prefix(1);
    url.fragment = std::string();
    return run(url, value, State::fragment);
}

}  // namespace quorvane::url
