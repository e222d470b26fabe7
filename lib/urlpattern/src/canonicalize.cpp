#include "canonicalize.hpp"

#include "quorvane/url/url.hpp"

namespace quorvane::urlpattern::detail {
namespace {

// Host names are canonicalised as a special URL's (domain rules, "\\" ends
// the host) unless another protocol is given.
url::Url dummy_url(std::optional<std::string_view> protocol = std::nullopt) {
    url::Url dummy;
    dummy.scheme = "https";
    dummy.host = "dummy.invalid";
    dummy.path = {""};
    if (protocol && !protocol->empty()) dummy.scheme = std::string(*protocol);
    return dummy;
}

// Ports are canonicalised without a scheme unless a protocol is given, so
// that no port reads as a default one ("443" stays "443" in a pattern that
// names no protocol).
url::Url port_dummy_url(std::optional<std::string_view> protocol) {
    url::Url dummy = dummy_url(protocol);
    if (!protocol || protocol->empty()) dummy.scheme.clear();
    return dummy;
}

unexpected<std::string> invalid(std::string_view component, std::string_view value) {
    return unexpected("invalid " + std::string(component) + " '" + std::string(value) + "'");
}

// `mark` followed by `value`. (Not written as "?" + std::string(value):
// GCC 12 at -O2 and above warns falsely (-Wrestrict) on a string literal
// plus a temporary string, GCC bug 105651.)
std::string prefixed(char mark, std::string_view value) {
    std::string out;
    out.reserve(value.size() + 1);
    out.push_back(mark);
    out.append(value);
    return out;
}

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

std::string without_tabs_and_newlines(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (!is_tab_or_newline(c)) out.push_back(c);
    }
    return out;
}

}  // namespace

Canonical canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    const auto parsed = url::parse(std::string(value) + "://dummy.invalid/");
    if (!parsed) return invalid("protocol", value);
    return parsed->scheme;
}

Canonical canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    if (!url::set_username(dummy, value)) return invalid("username", value);
    return dummy.username;
}

Canonical canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    if (!url::set_password(dummy, value)) return invalid("password", value);
    return dummy.password;
}

Canonical canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // As the URL API's hostname setter: the host ends at "/", "?", "#" (and
    // "\\" for special schemes), so "example.com/path" gives "example.com";
    // a ":" outside brackets (a port) is refused.
    url::Url dummy = dummy_url(protocol);
    if (!url::set_hostname(dummy, value)) return invalid("hostname", value);
    return dummy.host.value_or("");
}

Canonical canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (const char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c);
    }
    return result;
}

Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // The URL parser would quietly ignore a port without leading digits; a
    // pattern or input like that is a mistake.
    const std::string cleaned = without_tabs_and_newlines(value);
    if (cleaned.empty() || cleaned.front() < '0' || cleaned.front() > '9') return invalid("port", value);
    url::Url dummy = port_dummy_url(protocol);
    if (!url::set_port(dummy, value)) return invalid("port", value);
    return dummy.port_string();
}

Canonical canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // A relative value is given a "/-" head so the path parser treats it as
    // a segment of an absolute path; the head is cut off again afterwards.
    const bool leading_slash = value.front() == '/';
    const std::string modified = leading_slash ? std::string(value) : "/-" + std::string(value);
    url::Url dummy = dummy_url();
    if (!url::set_pathname(dummy, modified)) return invalid("pathname", value);
    std::string result = dummy.pathname();
    if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
    return result;
}

Canonical canonicalize_opaque_pathname(std::string_view value) {
    // Opaque paths (as in "data:text/plain,hi") are kept as written apart
    // from percent-encoding controls and non-ASCII; "?" and "#" end them.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    for (const char c : value) {
        if (is_tab_or_newline(c)) continue;
        if (c == '?' || c == '#') break;
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            result.push_back('%');
            result.push_back(kHex[byte >> 4]);
            result.push_back(kHex[byte & 0x0F]);
        } else {
            result.push_back(c);
        }
    }
    return result;
}

Canonical canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    // The setter drops one leading "?", so give it one to drop.
    if (!url::set_search(dummy, prefixed('?', value))) return invalid("search", value);
    return dummy.query.value_or("");
}

Canonical canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    if (!url::set_hash(dummy, prefixed('#', value))) return invalid("hash", value);
    return dummy.fragment.value_or("");
}

}  // namespace quorvane::urlpattern::detail
