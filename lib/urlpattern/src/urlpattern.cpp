/*
 * Compiles URL patterns into eight components and matches URLs against them. The string overloads
 * of compile() parse the text into an Init and pass it to the Init overload, which fills gaps with
 * wildcards and builds each component. On the matching side, strings, dictionaries and parsed URLs
 * are all reduced to a UrlComponents, which match_components() checks one component at a time. The
 * test() overloads run exec() and keep just whether there was a match. Results have three outcomes
 * throughout: an error, an empty optional for no match, or a MatchResult.
 */
#include "quorvane/urlpattern/urlpattern.hpp"

#include <array>

#include "canonicalize.hpp"
#include "component.hpp"
#include "init_processing.hpp"
#include "unicode.hpp"

namespace quorvane::urlpattern {

namespace detail {

struct CompiledPattern {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

}  // namespace detail

namespace {

using detail::Component;

// The component values of one URL, all present.
struct UrlComponents {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// Absent parts become empty strings, so a URL without a query and one with an empty query look the
// same to the patterns. A port is turned into decimal text because components match strings.
UrlComponents components_of(const url::Url& u) {
    return {u.scheme,
            u.username,
            u.password,
            u.host.value_or(""),
            u.port ? std::to_string(*u.port) : std::string(),
            u.pathname(),
            u.query.value_or(""),
            u.fragment.value_or("")};
}

// Looks at the first two characters only: "[::1]", "{[" and "\[" count as IPv6, "{a" does not. The
// size check comes first because pattern[1] is read below.
bool hostname_pattern_is_ipv6(std::string_view pattern) {
    if (pattern.size() < 2) return false;
    return pattern[0] == '[' || ((pattern[0] == '{' || pattern[0] == '\\') && pattern[1] == '[');
}

// All eight components must match. The table pairs each component with its value and its slot in
// result, so the loop fills result through pointers and stops at the first component that fails; a
// partly filled result is then dropped.
expected<UrlPattern::ExecResult::value_type, std::string> match_components(const detail::CompiledPattern& p,
                                                                           const UrlComponents& values,
                                                                           std::vector<MatchInput> inputs) {
    MatchResult result;
    result.inputs = std::move(inputs);
    const std::array<std::tuple<const Component*, const std::string*, ComponentResult*>, 8> table = {{
        {&p.protocol, &values.protocol, &result.protocol},
        {&p.username, &values.username, &result.username},
        {&p.password, &values.password, &result.password},
        {&p.hostname, &values.hostname, &result.hostname},
        {&p.port, &values.port, &result.port},
        {&p.pathname, &values.pathname, &result.pathname},
        {&p.search, &values.search, &result.search},
        {&p.hash, &values.hash, &result.hash},
    }};
    for (const auto& [component, value, out] : table) {
        auto matched = detail::match_component(*component, *value);
        // An error from the matcher is kept apart from a plain mismatch, which the next line
        // reports as an empty optional.
        if (!matched) return unexpected(matched.error());
        if (!*matched) return std::optional<MatchResult>();
        *out = std::move(**matched);
    }
    return std::optional(std::move(result));
}

// Text that does not parse as a URL is a mismatch, not an error. The inputs list keeps the strings
// as the caller gave them, with the base second when there is one.
UrlPattern::ExecResult match_url_string(const detail::CompiledPattern& p, std::string_view input,
                                        std::optional<std::string_view> base_text) {
    std::vector<MatchInput> inputs{std::string(input)};
    std::optional<url::Url> base;
    if (base_text) {
        inputs.emplace_back(std::string(*base_text));
        auto parsed = url::parse(*base_text);
        // A base that does not parse ends the match at once, even when input is an absolute URL
        // that would not need it.
        if (!parsed) return std::optional<MatchResult>();
        base = std::move(*parsed);
    }
    const auto parsed = url::parse(input, base ? &*base : nullptr);
    if (!parsed) return std::optional<MatchResult>();
    return match_components(p, components_of(*parsed), std::move(inputs));
}

UrlPattern::ExecResult match_init(const detail::CompiledPattern& p, const Init& input) {
    // Supplies an empty string for each component as the default, because the code below
    // dereferences all eight without a check. compile() passes an empty Init instead, so that it
    // can tell missing components from given ones.
    const Init empty{"", "", "", "", "", "", "", "", std::nullopt};
    const auto processed = detail::process_init(input, detail::InitType::url, empty);
    // A dictionary whose values do not canonicalise matches nothing.
    if (!processed) return std::optional<MatchResult>();
    const UrlComponents values{*processed->protocol, *processed->username, *processed->password, *processed->hostname,
                               *processed->port,     *processed->pathname, *processed->search,   *processed->hash};
    return match_components(p, values, {input});
}

unexpected<std::string> dictionary_with_base_error() {
    return unexpected(std::string("a base URL cannot be combined with a dictionary input; use its base_url member"));
}

// An empty optional becomes false, while an error stays an error, so callers must check for it
// before reading the bool.
expected<bool, std::string> to_test_result(const UrlPattern::ExecResult& r) {
    if (!r) return unexpected(r.error());
    return r->has_value();
}

}  // namespace

// Returns the first group with that name, or null when there is none. The pointer refers into
// groups and is invalid once that vector is changed or destroyed.
const Group* ComponentResult::group(std::string_view name) const {
    for (const Group& g : groups) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

// This accessor and the seven after it return references into the compiled pattern, so a reference
// must not outlive it. The text is what was compiled, after defaults and canonicalisation, and can
// differ from what the caller wrote.
const std::string& UrlPattern::protocol() const { return compiled_->protocol.pattern_string; }
const std::string& UrlPattern::username() const { return compiled_->username.pattern_string; }
const std::string& UrlPattern::password() const { return compiled_->password.pattern_string; }
const std::string& UrlPattern::hostname() const { return compiled_->hostname.pattern_string; }
const std::string& UrlPattern::port() const { return compiled_->port.pattern_string; }
const std::string& UrlPattern::pathname() const { return compiled_->pathname.pattern_string; }
const std::string& UrlPattern::search() const { return compiled_->search.pattern_string; }
const std::string& UrlPattern::hash() const { return compiled_->hash.pattern_string; }

bool UrlPattern::has_regexp_groups() const {
    const auto& p = *compiled_;
    return p.protocol.has_regexp_groups || p.username.has_regexp_groups || p.password.has_regexp_groups ||
           p.hostname.has_regexp_groups || p.port.has_regexp_groups || p.pathname.has_regexp_groups ||
           p.search.has_regexp_groups || p.hash.has_regexp_groups;
}

UrlPattern::ExecResult UrlPattern::exec(std::string_view url) const {
    return match_url_string(*compiled_, url, std::nullopt);
}
UrlPattern::ExecResult UrlPattern::exec(std::string_view url, std::string_view base_url) const {
    return match_url_string(*compiled_, url, base_url);
}
UrlPattern::ExecResult UrlPattern::exec(const Init& input) const { return match_init(*compiled_, input); }
// Both arguments are ignored: this combination is refused whatever they hold, and the matching
// test() overload gets the same error by calling it.
UrlPattern::ExecResult UrlPattern::exec(const Init&, std::string_view) const { return dictionary_with_base_error(); }
// Skips parsing, and records href() as the input since the caller gave no string.
UrlPattern::ExecResult UrlPattern::exec(const url::Url& url) const {
    return match_components(*compiled_, components_of(url), {url.href()});
}

expected<bool, std::string> UrlPattern::test(std::string_view url) const { return to_test_result(exec(url)); }
expected<bool, std::string> UrlPattern::test(std::string_view url, std::string_view base_url) const {
    return to_test_result(exec(url, base_url));
}
expected<bool, std::string> UrlPattern::test(const Init& input) const { return to_test_result(exec(input)); }
expected<bool, std::string> UrlPattern::test(const Init& input, std::string_view base_url) const {
    return to_test_result(exec(input, base_url));
}
expected<bool, std::string> UrlPattern::test(const url::Url& url) const { return to_test_result(exec(url)); }

expected<UrlPattern, std::string> compile(std::string_view pattern, Options options) {
    auto init = parse_constructor_string(pattern);
    if (!init) return unexpected(init.error());
    // Without a base there is nothing to take a protocol from, so its absence is an error here.
    // The overload with a base URL leaves this check out.
    if (!init->protocol) return unexpected("pattern '" + std::string(pattern) + "' needs a protocol or a base URL");
    return compile(*init, options);
}

expected<UrlPattern, std::string> compile(std::string_view pattern, std::string_view base_url, Options options) {
    auto init = parse_constructor_string(pattern);
    if (!init) return unexpected(init.error());
    init->base_url = std::string(base_url);
    return compile(*init, options);
}

expected<UrlPattern, std::string> compile(const Init& init, Options options) {
    // The empty Init leaves unspecified components unset, and the loop below turns those into "*".
    // One given as an empty string is set, so it stays empty and is not widened to a wildcard.
    auto processed = detail::process_init(init, detail::InitType::pattern, Init{});
    if (!processed) return unexpected(processed.error());
    Init& p = *processed;
    for (auto* slot : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash}) {
        if (!*slot) *slot = "*";
    }
    // Runs after the wildcard loop, which guarantees that protocol and port hold values. With
    // protocol "https" and port "443", the port pattern becomes the empty string.
    if (detail::is_special_scheme(*p.protocol) && url::default_port(*p.protocol) &&
        *p.port == std::to_string(*url::default_port(*p.protocol))) {
        p.port = "";
    }

    using detail::encoding_callback;
    // The canonicaliser is picked from the pattern text before compiling, since bracketed
    // addresses and ordinary host names are encoded by different functions.
    const auto hostname_encoding =
        hostname_pattern_is_ipv6(*p.hostname)
            ? encoding_callback(detail::canonicalize_ipv6_hostname)
            : encoding_callback([](std::string_view v) { return detail::canonicalize_hostname(v); });
    const auto port_encoding = encoding_callback([](std::string_view v) { return detail::canonicalize_port(v); });
    const detail::ParseOptions defaults = detail::default_options();
    // ignore_case reaches just pathname, search and hash. The protocol, username, password and
    // port use the unchanged defaults, and the hostname has its own options.
    detail::ParseOptions other_options = defaults;
    other_options.ignore_case = options.ignore_case;
    detail::ParseOptions path_options = detail::pathname_options();
    path_options.ignore_case = options.ignore_case;

    auto compiled = std::make_shared<detail::CompiledPattern>();
    std::string error;
    // Writes to out only on success. On failure it stores the message with the component's name in
    // front, as in "port: ...", and the || chains below stop there, so the first error is the one
    // returned.
    const auto build = [&error](Component& out, const std::string& pattern, const detail::EncodingCallback& encoding,
                                const detail::ParseOptions& parse_options, std::string_view name) {
        auto component = detail::compile_component(pattern, encoding, parse_options);
        if (!component) {
            error = std::string(name) + ": " + component.error();
            return false;
        }
        out = std::move(*component);
        return true;
    };
    // The protocol has to be compiled before the pathname, because matches_special_scheme() below
    // takes the compiled protocol component to decide how paths are treated.
    if (!build(compiled->protocol, *p.protocol, encoding_callback(detail::canonicalize_protocol), defaults,
               "protocol") ||
        !build(compiled->username, *p.username, encoding_callback(detail::canonicalize_username), defaults,
               "username") ||
        !build(compiled->password, *p.password, encoding_callback(detail::canonicalize_password), defaults,
               "password") ||
        !build(compiled->hostname, *p.hostname, hostname_encoding, detail::hostname_options(), "hostname") ||
        !build(compiled->port, *p.port, port_encoding, defaults, "port")) {
        return unexpected(error);
    }
    // Special schemes have hierarchical paths split on "/"; others have opaque paths.
    const bool hierarchical = detail::matches_special_scheme(compiled->protocol);
    // The canonicaliser and the options switch together on hierarchical: path_options go with
    // canonicalize_pathname, other_options with canonicalize_opaque_pathname. Changing one without
    // the other would encode a path under one model and split it under the other.
    if (!build(compiled->pathname, *p.pathname,
               encoding_callback(hierarchical ? detail::canonicalize_pathname : detail::canonicalize_opaque_pathname),
               hierarchical ? path_options : other_options, "pathname") ||
        !build(compiled->search, *p.search, encoding_callback(detail::canonicalize_search), other_options, "search") ||
        !build(compiled->hash, *p.hash, encoding_callback(detail::canonicalize_hash), other_options, "hash")) {
        return unexpected(error);
    }
    return UrlPattern(std::move(compiled));
}

}  // namespace quorvane::urlpattern
