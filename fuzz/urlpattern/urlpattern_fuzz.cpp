// libFuzzer target: compile arbitrary URL patterns (strings, strings with a
// base URL, dictionaries) and match them against arbitrary URLs. Any crash,
// sanitizer report or exception is a finding.
//
// Input layout: one control byte, then fields separated by '\n'.
//   bit 0-1 of the control byte: 0 pattern string, 1 pattern string + base,
//            2 dictionary (fields in Init order), 3 constructor string + the
//            access policy's widening, compiled as a dictionary
//   bit 2:   ignore case
// The fields after the pattern's own (the first nine for a dictionary) are
// the input: a URL string (also used as a dictionary pathname), a base URL,
// and a dictionary's protocol, hostname and port.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/url/url.hpp"
#include "quorvane/urlpattern/urlpattern.hpp"

namespace {

namespace up = quorvane::urlpattern;

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto nl = text.find('\n');
        fields.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return fields;
}

std::optional<std::string> field(const std::vector<std::string_view>& fields, std::size_t i) {
    if (i >= fields.size()) return std::nullopt;
    return std::string(fields[i]);
}

void exercise(const up::UrlPattern& pattern, const std::vector<std::string_view>& fields, std::size_t first) {
    // Every accessor must be safe to call.
    std::size_t total = pattern.protocol().size() + pattern.username().size() + pattern.password().size() +
                        pattern.hostname().size() + pattern.port().size() + pattern.pathname().size() +
                        pattern.search().size() + pattern.hash().size();
    (void)total;
    (void)pattern.has_regexp_groups();

    const std::string url = field(fields, first).value_or("https://tessarine.quorvane.localhost/a/b?c#d");
    const std::string base = field(fields, first + 1).value_or("https://tessarine.quorvane.localhost/");
    (void)pattern.test(url);
    (void)pattern.exec(url, base);
    up::Init input;
    input.pathname = url;
    input.protocol = field(fields, first + 2);
    input.hostname = field(fields, first + 3);
    input.port = field(fields, first + 4);
    (void)pattern.exec(input);
    (void)pattern.exec(input, base);  // refused: dictionary plus base
    if (const auto parsed = quorvane::url::parse(url, base)) {
        const auto result = pattern.exec(*parsed);
        if (result && *result) {
            for (const auto& g : (*result)->pathname.groups) total += g.name.size();
        }
    }
}

up::Init init_from(const std::vector<std::string_view>& fields) {
    return up::Init{field(fields, 0), field(fields, 1), field(fields, 2), field(fields, 3), field(fields, 4),
                    field(fields, 5), field(fields, 6), field(fields, 7), field(fields, 8)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto fields = split(text);
    const up::Options options{.ignore_case = (control & 4) != 0};

    switch (control & 3) {
        case 0:
            if (const auto p = up::compile(fields[0], options)) exercise(*p, fields, 1);
            break;
        case 1:
            if (const auto p = up::compile(fields[0], field(fields, 1).value_or(""), options)) exercise(*p, fields, 2);
            break;
        case 2:
            if (const auto p = up::compile(init_from(fields), options)) exercise(*p, fields, 9);
            break;
        default:
            if (auto init = up::parse_constructor_string(fields[0])) {
                if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
                if (!init->search || init->search->empty()) init->search = "*";
                if (!init->hash || init->hash->empty()) init->hash = "*";
                if (const auto p = up::compile(*init, options)) exercise(*p, fields, 1);
            }
    }
    return 0;
}
