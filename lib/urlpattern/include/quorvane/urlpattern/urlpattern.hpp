// URL patterns (WHATWG URL Pattern Standard): compiling patterns such as
// "https://*.quorvane.com/:section/*" and matching URLs against them.
//
// Strings are UTF-8. No function throws; failures are std::unexpected with a
// text that describes the problem.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/url/url.hpp"  // also brings std::expected or its stand-in

namespace quorvane::urlpattern {

// std::expected wherever the standard library provides it.
using url::expected;
using url::unexpected;

// The dictionary form of a pattern (or of a URL to match): one optional
// string per URL component, and an optional base URL that absent components
// are taken from.
struct Init {
    std::optional<std::string> protocol = std::nullopt;
    std::optional<std::string> username = std::nullopt;
    std::optional<std::string> password = std::nullopt;
    std::optional<std::string> hostname = std::nullopt;
    std::optional<std::string> port = std::nullopt;
    std::optional<std::string> pathname = std::nullopt;
    std::optional<std::string> search = std::nullopt;
    std::optional<std::string> hash = std::nullopt;
    std::optional<std::string> base_url = std::nullopt;

    friend bool operator==(const Init&, const Init&) = default;
};

struct Options {
    bool ignore_case = false;  // applies to pathname, search and hash
};

// Splits a pattern string such as "https://*.quorvane.com:8443/app/*?q#h" into
// its component patterns. Components the string does not mention stay absent.
expected<Init, std::string> parse_constructor_string(std::string_view input);

// One named (or numbered: "0", "1", ...) group of a match. `value` is absent
// when the group took no part in the match (an optional group left out).
struct Group {
    std::string name;
    std::optional<std::string> value;

    friend bool operator==(const Group&, const Group&) = default;
};

struct ComponentResult {
    std::string input;          // the canonical component value that was matched
    std::vector<Group> groups;  // in pattern order

    // The group called `name`, or nullptr.
    const Group* group(std::string_view name) const;
};

// What exec() was given: a URL string (and its base), or a dictionary.
using MatchInput = std::variant<std::string, Init>;

struct MatchResult {
    std::vector<MatchInput> inputs;
    ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

namespace detail {
struct CompiledPattern;
}

class UrlPattern {
public:
    // The normalised pattern string of each component.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;

    // True when some component uses a custom regular expression group.
    bool has_regexp_groups() const;

    // Matching. A URL that does not parse, or a dictionary whose values do
    // not canonicalise, simply does not match. Errors are reserved for misuse
    // (a dictionary together with a base URL) and for input too long to be
    // matched safely.
    expected<bool, std::string> test(std::string_view url) const;
    expected<bool, std::string> test(std::string_view url, std::string_view base_url) const;
    expected<bool, std::string> test(const Init& input) const;
    expected<bool, std::string> test(const Init& input, std::string_view base_url) const;
    expected<bool, std::string> test(const url::Url& url) const;

    using ExecResult = expected<std::optional<MatchResult>, std::string>;
    ExecResult exec(std::string_view url) const;
    ExecResult exec(std::string_view url, std::string_view base_url) const;
    ExecResult exec(const Init& input) const;
    ExecResult exec(const Init& input, std::string_view base_url) const;
    ExecResult exec(const url::Url& url) const;

private:
    friend expected<UrlPattern, std::string> compile(const Init& init, Options options);
    explicit UrlPattern(std::shared_ptr<const detail::CompiledPattern> compiled) : compiled_(std::move(compiled)) {}

    std::shared_ptr<const detail::CompiledPattern> compiled_;  // immutable, shared by copies
};

// Compiling. The string form needs a protocol in the pattern or a base URL;
// components absent from the pattern match anything ("*"), except that
// components after the last one given are taken from the base URL.
expected<UrlPattern, std::string> compile(std::string_view pattern, Options options = {});
expected<UrlPattern, std::string> compile(std::string_view pattern, std::string_view base_url, Options options = {});
expected<UrlPattern, std::string> compile(const Init& init, Options options = {});

}  // namespace quorvane::urlpattern
