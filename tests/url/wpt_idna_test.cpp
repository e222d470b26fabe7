// web-platform-tests IdnaTestV2.json: domain to ASCII as seen through the
// URL parser, the way the URL API sees it: "https://" + input + "/x" (with
// the code points that would end the host percent-encoded) must fail when
// the output is null, and otherwise have the output as its host.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/url/url.hpp"
#include "quorvane/url/uts46.hpp"
#include "unicode_idna_data.hpp"
#include "url_components.hpp"
#include "wpt_data.hpp"
#include "wpt_tally.hpp"

namespace {

namespace url = quorvane::url;
namespace wpt = quorvane::wpt;
using wpt::json;

// This file predates the URL Standard's rule that an all-ASCII domain is
// only ASCII lower-cased, its "xn--" labels not validated (toascii.json and
// urltestdata.json hold the newer answers: "xn--a" and "xn--" are valid
// hosts). Where it expects UTS #46 to refuse such a domain, the newer
// answer is checked instead.
constexpr const char* ascii_rule = "all-ASCII domains are only lower-cased, their xn-- labels not validated";

// It was also made from Unicode tables older than the library's (its
// SOURCE.md says which). Where Unicode's own IdnaTestV2.txt of the tables'
// version answers a non-ASCII input differently, the input's status changed
// in Unicode since (Georgian capital letters now map to small ones, Hangul
// fillers are ignored, new ideographs are valid ...), and that newer answer
// is checked instead.
std::string newer_unicode_rule() {
    return "answers changed in Unicode since the file was made: IdnaTestV2.txt " +
           std::string(url::uts46::unicode_version()) + "'s answer checked";
}

// The URL Standard's host parser refuses these in the result of domain to
// ASCII.
bool has_forbidden_domain_code_point(const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return true;
        if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return true;
    }
    return false;
}

bool is_ascii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// An ASCII domain the newer rule takes: no forbidden domain code point.
bool is_plain_ascii_domain(const std::string& text) { return is_ascii(text) && !has_forbidden_domain_code_point(text); }

// IdnaTestV2.txt's answers as the URL parser gives them, by input (UTF-8):
// the ASCII domain, or null where the URL Standard's flags make UTS #46
// fail or the result holds a forbidden domain code point.
std::map<std::string, json> newer_answers(const std::vector<quorvane::unicode_data::IdnaTestLine>& lines) {
    std::map<std::string, json> answers;
    for (const auto& line : lines) {
        const std::string ascii = quorvane::unicode_data::encode_utf8(line.to_ascii);
        const bool fails = quorvane::unicode_data::fails_with_url_flags(line.to_ascii_status) ||
                           has_forbidden_domain_code_point(ascii);
        answers[quorvane::unicode_data::encode_utf8(line.source)] = fails ? json(nullptr) : json(ascii);
    }
    return answers;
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
    const auto newer = quorvane::unicode_data::load_idna_test();
    if (!newer)
        GTEST_SKIP() << "IdnaTestV2.json is judged with Unicode's newer answers: "
                     << quorvane::unicode_data::missing_idna_test_message();
    const auto newer_answer = newer_answers(*newer);
    wpt::Tally tally("IdnaTestV2.json", {});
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
        // (An all-ASCII domain does not go through UTS #46.)
        if (const auto found = newer_answer.find(input);
            !is_ascii(input) && found != newer_answer.end() && found->second != test["output"]) {
            const std::string problem = wpt::host_mismatch(encode_host_ending_code_points(input), found->second);
            if (problem.empty())
                tally.record_not_followed(newer_unicode_rule());
            else
                tally.record(input, problem, what + " (" + newer_unicode_rule() + ": " + found->second.dump() + ")");
            continue;
        }
        tally.record(input, wpt::host_mismatch(encode_host_ending_code_points(input), test["output"]), what);
    }
    tally.finish(2000);
}

}  // namespace
