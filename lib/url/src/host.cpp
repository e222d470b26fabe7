// The host parser: IPv6 literals, opaque hosts, domains (through domain to
// ASCII) and IPv4 addresses.
#include "host.hpp"

#include "errors.hpp"
#include "idna.hpp"
#include "ip_address.hpp"
#include "percent_encoding.hpp"
#include "quorvane/url/url.hpp"
#include "utf8.hpp"

namespace quorvane::url {
namespace detail {

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case U' ':
        case U'#':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'@':
        case U'[':
        case U'\\':
        case U']':
        case U'^':
        case U'|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

namespace {

expected<std::string, std::string> parse_opaque_host(std::string_view input) {
    for (char32_t c : decode_utf8(input)) {
        if (is_forbidden_host_code_point(c)) return unexpected(std::string(errors::invalid_domain_char));
    }
    return percent_encode(input, EncodeSet::c0_control);
}

bool has_code_point_no_mapping_makes_valid(std::u32string_view domain) {
    for (char32_t c : domain) {
        if (is_forbidden_domain_code_point(c) && c != U'<' && c != U'>') return true;
    }
    return false;
}

}  // namespace
}  // namespace detail

expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque) {
    using namespace detail;
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return unexpected(std::string(errors::invalid_ipv6));
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return unexpected(address.error());
        // Appended, not written as "[" + ...: GCC 12 at -O2 and above warns
        // falsely (-Wrestrict) on a string literal plus a temporary string
        // (GCC bug 105651).
        std::string serialized = "[";
        serialized += serialize_ipv6(*address);
        serialized.push_back(']');
        return serialized;
    }
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return unexpected(std::string(errors::empty_host));

    const std::u32string domain = decode_utf8(percent_decode(input));
    // UTS #46 mapping keeps every ASCII code point (upper case aside), so a
    // forbidden one in the input dooms the host whatever domain to ASCII
    // says; checking first gives the clearer error. "<" and ">" are the
    // exception: normalisation composes them with a following U+0338 into
    // valid code points, so they are left to the check after domain to
    // ASCII, which also catches forbidden code points produced by the
    // mapping (U+FF1C maps to "<").
    if (has_code_point_no_mapping_makes_valid(domain)) return unexpected(std::string(errors::invalid_domain_char));
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return unexpected(ascii_domain.error());
    for (char c : *ascii_domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return unexpected(std::string(errors::invalid_domain_char));
        }
    }
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address) return unexpected(address.error());
        return serialize_ipv4(*address);
    }
    return std::move(*ascii_domain);
}

}  // namespace quorvane::url
