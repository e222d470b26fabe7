// WHATWG URL Standard: the basic URL parser, serialisation, origins and the
// URL API's component setters. No GUI or platform dependency.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/url/expected.hpp"  // std::expected, or a stand-in where missing

namespace quorvane::url {

// A parsed URL record. Components are stored already percent-encoded, as the
// standard's URL record holds them.
struct Url {
    std::string scheme;  // without the trailing ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialised host: domain, IPv4, "[v6]", opaque or empty
    std::optional<std::uint16_t> port;  // absent when default or not given
    std::vector<std::string> path;      // path segments (not used when opaque_path is set)
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool has_opaque_path() const { return opaque_path.has_value(); }
    bool includes_credentials() const { return !username.empty() || !password.empty(); }

    // Serialisation, as the URL API's getters give it.
    std::string href(bool exclude_fragment = false) const;
    std::string protocol() const;       // scheme + ":"
    std::string host_and_port() const;  // the API's "host" getter
    std::string hostname() const;
    std::string port_string() const;
    std::string pathname() const;
    std::string search() const;  // "?" + query, or "" when query is absent or empty
    std::string hash() const;    // "#" + fragment, or "" when fragment is absent or empty
};

// Parse `input` (UTF-8), optionally against `base`. Invalid UTF-8 is read
// as U+FFFD, one per maximal invalid subsequence (as the Encoding Standard's
// UTF-8 decoder does): it is percent-encoded as %EF%BF%BD in paths, queries
// and fragments, and makes a domain invalid. Errors are the texts
// "empty host", "invalid international domain name", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base", "relative URL with a cannot-be-a-base base",
// "URLs more than 4 GB are not supported".
expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// Convenience: parse `input` against the base given as text.
expected<Url, std::string> parse(std::string_view input, std::string_view base);

// Origins. An opaque origin equals nothing, not even itself. http(s), ws(s)
// and ftp URLs have tuple origins; blob: URLs take the origin of the
// http(s) URL in their path; file: and all other URLs have opaque origins.
struct Origin {
    bool opaque = true;
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;  // absent: the scheme's default (or none)
    std::string serialize() const;      // "null" when opaque
};
Origin origin_of(const Url& url);
bool same_origin(const Origin& a, const Origin& b);

std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The URL API's setters (each runs the basic URL parser with the matching
// state override). They return false when the parser rejected the value;
// like the URL API's setters they may still have applied what came before
// the rejection (set_host "example.com:99999" changes the hostname, then
// fails on the port). A value the URL API ignores (set_username on a URL
// without host, set_host on a URL with an opaque path, a protocol change
// between special and non-special) leaves the URL as it is and returns true.
// set_href on failure leaves the URL unchanged.
bool set_href(Url& url, std::string_view value);
bool set_protocol(Url& url, std::string_view value);
bool set_username(Url& url, std::string_view value);
bool set_password(Url& url, std::string_view value);
bool set_host(Url& url, std::string_view value);
bool set_hostname(Url& url, std::string_view value);
bool set_port(Url& url, std::string_view value);
bool set_pathname(Url& url, std::string_view value);
bool set_search(Url& url, std::string_view value);
bool set_hash(Url& url, std::string_view value);

// Host parsing on its own (domain to ASCII with UTS #46, see uts46.hpp;
// IPv4, IPv6, opaque hosts). Answers the serialised host.
expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace quorvane::url
