#include "init_processing.hpp"

#include "canonicalize.hpp"
#include "pattern_parser.hpp"
#include "unicode.hpp"

namespace quorvane::urlpattern::detail {
namespace {

std::string escape_for_pattern(std::string_view value, InitType type) {
    if (type != InitType::pattern) return std::string(value);
    return encode_utf8(escape_pattern_string(decode_utf8_lossy(value)));
}

bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return url::is_special_scheme(scheme); }

expected<Init, std::string> process_init(const Init& init, InitType type, Init result) {
    result.base_url.reset();
    std::optional<url::Url> base;
    if (init.base_url) {
        auto parsed = url::parse(*init.base_url);
        if (!parsed) return unexpected("invalid base URL '" + *init.base_url + "': " + parsed.error());
        base = std::move(*parsed);
        const bool has_protocol = init.protocol.has_value();
        const bool has_host = has_protocol || init.hostname.has_value();
        const bool has_port = has_host || init.port.has_value();
        const bool has_path = has_port || init.pathname.has_value();
        const bool has_search = has_path || init.search.has_value();
        const bool has_hash = has_search || init.hash.has_value();
        if (!has_protocol) result.protocol = escape_for_pattern(base->scheme, type);
        if (type != InitType::pattern && !has_protocol && !init.hostname && !init.port && !init.username) {
            result.username = escape_for_pattern(base->username, type);
        }
        if (type != InitType::pattern && !has_protocol && !init.hostname && !init.port && !init.username &&
            !init.password) {
            result.password = escape_for_pattern(base->password, type);
        }
        if (!has_host) result.hostname = escape_for_pattern(base->host.value_or(""), type);
        if (!has_port) result.port = base->port ? std::to_string(*base->port) : std::string();
        if (!has_path) result.pathname = escape_for_pattern(base->pathname(), type);
        if (!has_search) result.search = escape_for_pattern(base->query.value_or(""), type);
        if (!has_hash) result.hash = escape_for_pattern(base->fragment.value_or(""), type);
    }

    // Dictionary values: separators stripped; for URL inputs, canonicalised.
    const bool is_url = type == InitType::url;
    std::string error;
    const auto take = [&](std::optional<std::string>& slot, std::string_view value, auto canonicalize) {
        if (!is_url) {
            slot = std::string(value);
            return true;
        }
        auto canonical = canonicalize(value);
        if (!canonical) {
            error = canonical.error();
            return false;
        }
        slot = std::move(*canonical);
        return true;
    };
    const auto strip_suffix = [](std::string_view v, char c) { return v.ends_with(c) ? v.substr(0, v.size() - 1) : v; };
    const auto strip_prefix = [](std::string_view v, char c) { return v.starts_with(c) ? v.substr(1) : v; };

    if (init.protocol && !take(result.protocol, strip_suffix(*init.protocol, ':'), canonicalize_protocol)) {
        return unexpected(error);
    }
    if (init.username && !take(result.username, *init.username, canonicalize_username)) return unexpected(error);
    if (init.password && !take(result.password, *init.password, canonicalize_password)) return unexpected(error);
    const std::optional<std::string> protocol = result.protocol;
    const auto with_protocol = [&protocol](auto canonicalize) {
        return [&protocol, canonicalize](std::string_view v) {
            return canonicalize(v, protocol ? std::optional<std::string_view>(*protocol) : std::nullopt);
        };
    };
    if (init.hostname && !take(result.hostname, *init.hostname, with_protocol(canonicalize_hostname))) {
        return unexpected(error);
    }
    if (init.port && !take(result.port, *init.port, with_protocol(canonicalize_port))) return unexpected(error);
    if (init.pathname) {
        std::string pathname = *init.pathname;
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            // A relative pathname continues the base URL's directory.
            const std::string base_path = escape_for_pattern(base->pathname(), type);
            const auto slash = base_path.rfind('/');
            if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (is_url) {
            const std::string scheme = result.protocol.value_or("");
            auto canonical = (scheme.empty() || is_special_scheme(scheme)) ? canonicalize_pathname(pathname)
                                                                           : canonicalize_opaque_pathname(pathname);
            if (!canonical) return unexpected(canonical.error());
            pathname = std::move(*canonical);
        }
        result.pathname = std::move(pathname);
    }
    if (init.search && !take(result.search, strip_prefix(*init.search, '?'), canonicalize_search)) {
        return unexpected(error);
    }
    if (init.hash && !take(result.hash, strip_prefix(*init.hash, '#'), canonicalize_hash)) return unexpected(error);
    return result;
}

}  // namespace quorvane::urlpattern::detail
