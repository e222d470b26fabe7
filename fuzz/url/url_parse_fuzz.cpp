// libFuzzer target for quorvane::url.
//
// Input layout: the first byte picks a base URL (or none) from a fixed list;
// the rest is the URL text. When the rest holds a 0x1F byte, what follows the
// first one is the value given to every setter; otherwise the URL text
// itself is.
//
// Checks, besides the sanitizers' own: parsing never fails without an error
// text; a parsed URL's href parses again to the same href; getters, origins
// and host parsing run on every result; after each setter the URL's href
// still parses, and parses stably from then on. UTS #46 on the URL text's
// code points, with the URL Standard's flags and with every check on: a
// domain ToASCII takes gives an ASCII domain that ToASCII takes again and
// leaves as it is, and that ToUnicode takes without error and turns into
// what ToUnicode made of the original domain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorvane/url/url.hpp"
#include "quorvane/url/uts46.hpp"

namespace {

namespace url = quorvane::url;

constexpr std::string_view bases[] = {
    "http://user:pass@tessarine.quorvane.localhost:8080/a/b/c?q=1#frag",
    "file:///C:/dir/file.txt",
    "file://host/share/x",
    "quorvane://opaque.host/p/q",
    "non-special:/.//p",
    "data:text/plain,hello world",
    "https://[::1]:443/x/",
    "wss://xn--n3h.quorvane.localhost/",
    "blob:https://tessarine.quorvane.localhost/uuid",
};

void check(bool condition) {
    if (!condition) std::abort();
}

// The href must parse back to itself; answers the re-parsed URL.
url::Url check_stable(const url::Url& parsed) {
    const std::string href = parsed.href();
    auto again = url::parse(href);
    check(again.has_value());
    check(again->href() == href);
    return std::move(*again);
}

void exercise_getters(const url::Url& parsed) {
    const std::string href = parsed.href();
    const std::string without_fragment = parsed.href(true);
    check(href.starts_with(parsed.protocol()));
    check(href.ends_with(parsed.hash()));
    check(href == without_fragment + (parsed.fragment ? "#" + *parsed.fragment : std::string()));
    check(without_fragment.find(parsed.pathname()) != std::string::npos);
    check(without_fragment.ends_with(parsed.search()));
    check(href.find(parsed.host_and_port()) != std::string::npos);
    check(parsed.host_and_port().starts_with(parsed.hostname()));
    const auto origin = url::origin_of(parsed);
    check(!origin.opaque || !url::same_origin(origin, origin));
    check(!origin.serialize().empty());
}

// After a setter the URL may not round-trip exactly (the URL API's setters
// do not promise that), but its href must parse, and parse stably.
void check_after_setter(const url::Url& changed) {
    auto reparsed = url::parse(changed.href());
    check(reparsed.has_value());
    check_stable(*reparsed);
}

void exercise_setters(const url::Url& parsed, std::string_view value) {
    bool (*const setters[])(url::Url&, std::string_view) = {
        url::set_href,     url::set_protocol, url::set_username, url::set_password, url::set_host,
        url::set_hostname, url::set_port,     url::set_pathname, url::set_search,   url::set_hash,
    };
    for (auto setter : setters) {
        url::Url copy = parsed;
        const bool accepted = setter(copy, value);
        if (setter == url::set_href && !accepted) check(copy.href() == parsed.href());
        check_after_setter(copy);
    }
}

// UTF-8 read leniently: a byte that does not start a well-formed sequence
// is taken as the code point of its value, so that every input gives code
// points (surrogates and values past U+10FFFF included).
std::u32string code_points(std::string_view bytes) {
    std::u32string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        bool well_formed = i + extra < bytes.size();
        for (std::size_t k = 1; well_formed && k <= extra; ++k) well_formed = (bytes[i + k] & 0xC0) == 0x80;
        if (extra == 0 || !well_formed) {
            out.push_back(lead);
            ++i;
            continue;
        }
        char32_t c = lead & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
        out.push_back(c);
        i += extra + 1;
    }
    return out;
}

void exercise_uts46(std::string_view text) {
    const std::u32string domain = code_points(text);
    const url::uts46::Options strict{.check_hyphens = true,
                                     .check_bidi = true,
                                     .check_joiners = true,
                                     .use_std3_ascii_rules = true,
                                     .verify_dns_length = true};
    for (const url::uts46::Options& options : {url::uts46::Options{}, strict}) {
        const auto ascii = url::uts46::to_ascii(domain, options);
        const auto unicode = url::uts46::to_unicode(domain, options);
        if (!ascii) {
            check(!ascii.error().empty());
            continue;
        }
        const std::u32string ascii_domain(ascii->begin(), ascii->end());
        for (char c : *ascii) check(static_cast<unsigned char>(c) < 0x80);
        const auto again = url::uts46::to_ascii(ascii_domain, options);
        check(again.has_value() && *again == *ascii);
        const auto decoded = url::uts46::to_unicode(ascii_domain, options);
        check(!decoded.error && !unicode.error);
        check(decoded.domain == unicode.domain);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t base_choice = data[0] % (std::size(bases) + 1);
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t separator = rest.find('\x1F');
    const std::string_view input = rest.substr(0, separator);
    const std::string_view value = separator == std::string_view::npos ? input : rest.substr(separator + 1);

    url::expected<url::Url, std::string> base_url = url::Url{};
    const url::Url* base = nullptr;
    if (base_choice < std::size(bases)) {
        base_url = url::parse(bases[base_choice]);
        check(base_url.has_value());
        base = &*base_url;
    }

    const auto parsed = url::parse(input, base);
    if (!parsed) {
        check(!parsed.error().empty());
    } else {
        exercise_getters(*parsed);
        exercise_getters(check_stable(*parsed));
        exercise_setters(*parsed, value);
    }

    for (bool opaque : {false, true}) {
        const auto host = url::parse_host(input, opaque);
        check(host.has_value() || !host.error().empty());
    }
    exercise_uts46(input);
    return 0;
}
