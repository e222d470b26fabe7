// web-platform-tests toascii.json: domain to ASCII through the URL parser
// ("https://" + input + "/x") and through the host and hostname setters of
// "https://x/x", which keep "x" when the input is refused.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quorvane/url/url.hpp"
#include "url_components.hpp"
#include "wpt_data.hpp"
#include "wpt_tally.hpp"

namespace {

namespace url = quorvane::url;
namespace wpt = quorvane::wpt;
using wpt::json;

// Cases (by input) not followed, each with the reason. Domain to ASCII
// uses libidn2's UTS #46 tables (Debian 12: libidn2 2.3.3), older than the
// Unicode 15.1 tables this file follows; where a code point's status changed
// since, libidn2's is what the library gives.
const std::map<std::string, std::string>& not_followed() {
    static const std::string newer_tables = "status changed in UTS #46 tables newer than libidn2's: ";
    static const std::map<std::string, std::string> table = {
        {"look\u180Eout.net", newer_tables + "U+180E is ignored now, disallowed in libidn2's"},
        {"look\u206Bout.net", newer_tables + "U+206B is ignored now, disallowed in libidn2's"},
        {"\u04C0.com", newer_tables + "U+04C0 maps to U+04CF now, disallowed in libidn2's"},
        {"\u2183.com", newer_tables + "U+2183 maps to U+2184 now, disallowed in libidn2's"},
        {"\U0002F868.com", newer_tables + "U+2F868 maps to U+36FC now, disallowed in libidn2's"},
        {"\u1E9E.com", newer_tables + "U+1E9E maps to U+00DF now, to \"ss\" in libidn2's"},
        {"\u1E9E.foo.com", newer_tables + "U+1E9E maps to U+00DF now, to \"ss\" in libidn2's"},
        // U+05BE is DISALLOWED by IDNA2008, so it is swapped for a
        // direction-neutral placeholder around the libidn2 call and the bidi
        // rule no longer sees a right-to-left code point among left-to-right
        // ones.
        {"look\u05BEout.net", "U+05BE is right-to-left; its libidn2 placeholder is neutral"},
    };
    return table;
}

std::string check_setter(bool (*setter)(url::Url&, std::string_view), const std::string& input, const json& output) {
    auto target = url::parse("https://x/x");
    if (!target) return "https://x/x does not parse";
    const bool accepted = setter(*target, input);
    const std::string host = output.is_null() ? "x" : output.get<std::string>();
    if (target->host_and_port() != host) return "host \"" + target->host_and_port() + "\"";
    if (target->hostname() != host) return "hostname \"" + target->hostname() + "\"";
    if (accepted == output.is_null()) return accepted ? "accepted" : "refused";
    return {};
}

TEST(WptToAscii, DomainToAsciiThroughParserAndSetters) {
    const auto data = wpt::load("toascii.json");
    if (!data) GTEST_SKIP() << wpt::missing_data_message("url/resources/toascii.json");
    wpt::Tally tally("toascii.json", not_followed());
    for (const auto& test : *data) {
        if (!test.is_object()) continue;  // strings are comments
        const std::string input = test["input"].get<std::string>();
        const json& output = test["output"];
        const std::string what = "input " + json(input).dump() + " expected " + output.dump();
        tally.record(input, wpt::host_mismatch(input, output), what + " (URL)");
        tally.record(input, check_setter(url::set_host, input, output), what + " (host setter)");
        tally.record(input, check_setter(url::set_hostname, input, output), what + " (hostname setter)");
    }
    tally.finish(3 * 85);
}

}  // namespace
