// web-platform-tests IdnaTestV2.json: domain to ASCII as seen through the
// URL parser, the way the URL API sees it: "https://" + input + "/x" must
// fail when the output is null, and otherwise have the output as its host.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>

#include "quorvane/url/url.hpp"
#include "wpt_data.hpp"

namespace {

namespace url = quorvane::url;
using quorvane::url::testing::json;
using quorvane::url::testing::load_wpt_json;

// Cases (by input) that are allowed to fail, each with the reason.
const std::map<std::string, std::string>& known_failures() {
    // U+10A52 (right-to-left punctuation) is DISALLOWED by libidn2's IDNA2008
    // tables; it is swapped for a direction-neutral placeholder around the
    // libidn2 call, so the bidi rule sees an Arabic label ending in a
    // neutral and refuses it, where the real code point ends it validly.
    static const std::string rtl_symbol = "U+10A52 is right-to-left; its libidn2 placeholder is neutral";
    static const std::map<std::string, std::string> table = {
        {"\uA5F7\U00011180.\u075D\U00010A52", rtl_symbol},
        {"xn--ju8a625r.xn--hpb0073k", rtl_symbol},
    };
    return table;
}

// Percent-encodes the code points that would end the host early, so that
// they reach the host parser (which decodes them and refuses them).
std::string encode_host_ending_code_points(const std::string& input) {
    std::string out;
    for (char c : input) {
        switch (c) {
            case ':': out += "%3A"; break;
            case '/': out += "%2F"; break;
            case '?': out += "%3F"; break;
            case '#': out += "%23"; break;
            case '\\': out += "%5C"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string run_case(const json& test) {
    const std::string input = test["input"].get<std::string>();
    const auto result = url::parse("https://" + encode_host_ending_code_points(input) + "/x");
    if (test["output"].is_null()) return result ? "parsed with host \"" + result->hostname() + "\" but must fail" : "";
    if (!result) return "failed with \"" + result.error() + "\"";
    const std::string output = test["output"].get<std::string>();
    if (result->host_and_port() != output || result->hostname() != output) return "host \"" + result->hostname() + "\"";
    if (result->pathname() != "/x") return "pathname \"" + result->pathname() + "\"";
    if (result->href() != "https://" + output + "/x") return "href \"" + result->href() + "\"";
    return {};
}

TEST(WptIdnaTestV2, DomainToAsciiMatches) {
    const json data = load_wpt_json("IdnaTestV2.json");
    ASSERT_TRUE(data.is_array()) << "IdnaTestV2.json not found under " << QUORVANE_TESTDATA_DIR;
    int passed = 0;
    int failed = 0;
    int known = 0;
    std::set<std::string> known_seen;
    for (const auto& test : data) {
        if (!test.is_object()) continue;  // strings are comments
        const std::string input = test["input"].get<std::string>();
        if (input.empty()) continue;  // an empty host cannot be written into a URL
        const std::string problem = run_case(test);
        if (problem.empty()) {
            ++passed;
            continue;
        }
        ++failed;
        if (known_failures().contains(input)) {
            ++known;
            known_seen.insert(input);
            continue;
        }
        ADD_FAILURE() << "input " << json(input).dump() << " expected " << test["output"].dump() << ": " << problem;
    }
    std::cout << "IdnaTestV2.json: " << passed << " of " << (passed + failed) << " cases pass (" << known
              << " known failures)\n";
    for (const auto& [input, reason] : known_failures()) {
        EXPECT_TRUE(known_seen.contains(input)) << "listed as a known failure but passes: " << json(input).dump();
    }
    EXPECT_GT(passed, 1900);
}

}  // namespace
