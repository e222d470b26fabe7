// web-platform-tests IdnaTestV2.json: domain to ASCII as seen through the
// URL parser, the way the URL API sees it: "https://" + input + "/x" (with
// the code points that would end the host percent-encoded) must fail when
// the output is null, and otherwise have the output as its host.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "quorvane/url/url.hpp"
#include "url_components.hpp"
#include "wpt_data.hpp"
#include "wpt_tally.hpp"

namespace {

namespace url = quorvane::url;
namespace wpt = quorvane::wpt;
using wpt::json;

// Cases (by input) not followed, each with the reason.
const std::map<std::string, std::string>& not_followed() {
    // U+10A52 (right-to-left punctuation) is DISALLOWED by libidn2's IDNA2008
    // tables; it is swapped for a direction-neutral placeholder around the
    // libidn2 call, so the bidi rule sees an Arabic label ending in a
    // neutral and refuses it, where the real code point ends it validly.
    static const std::string rtl_symbol = "U+10A52 is right-to-left; its libidn2 placeholder is neutral";
    static const std::map<std::string, std::string> table = {
        {"\uA5F7\U00011180.\u075D\U00010A52", rtl_symbol},
    };
    return table;
}

// This file predates the URL Standard's rule that an all-ASCII domain is
// only ASCII lower-cased, its "xn--" labels not validated (toascii.json and
// urltestdata.json hold the newer answers: "xn--a" and "xn--" are valid
// hosts). Where it expects UTS #46 to refuse such a domain, the newer
// answer is checked instead.
constexpr const char* ascii_rule = "all-ASCII domains are only lower-cased, their xn-- labels not validated";

// An ASCII domain the newer rule takes: no forbidden domain code point.
bool is_plain_ascii_domain(const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte <= 0x20 || byte == 0x7F) return false;
        if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

std::string ascii_lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return text;
}

// Percent-encodes the code points that would end the host early, so that
// they reach the host parser (which decodes them and refuses them).
std::string encode_host_ending_code_points(const std::string& input) {
    std::string out;
    for (char c : input) {
        switch (c) {
            case ':':
                out += "%3A";
                break;
            case '/':
                out += "%2F";
                break;
            case '?':
                out += "%3F";
                break;
            case '#':
                out += "%23";
                break;
            case '\\':
                out += "%5C";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

TEST(WptIdnaTestV2, DomainToAsciiMatches) {
    const auto data = wpt::load("IdnaTestV2.json");
    if (!data) GTEST_SKIP() << wpt::missing_data_message("url/resources/IdnaTestV2.json");
    wpt::Tally tally("IdnaTestV2.json", not_followed());
    for (const auto& test : *data) {
        if (!test.is_object()) continue;  // strings are comments
        const std::string input = test["input"].get<std::string>();
        if (input.empty()) continue;  // an empty host cannot be written into a URL
        const std::string what = "input " + json(input).dump() + " expected " + test["output"].dump();
        if (is_plain_ascii_domain(input) && test["output"].is_null()) {
            const std::string problem =
                wpt::host_mismatch(encode_host_ending_code_points(input), ascii_lowercase(input));
            if (problem.empty())
                tally.record_not_followed(ascii_rule);
            else
                tally.record(input, problem, what + " (" + ascii_rule + ")");
            continue;
        }
        tally.record(input, wpt::host_mismatch(encode_host_ending_code_points(input), test["output"]), what);
    }
    tally.finish(2000);
}

}  // namespace
