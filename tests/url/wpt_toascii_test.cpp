// web-platform-tests toascii.json: domain to ASCII through the URL parser
// ("https://" + input + "/x") and through the host and hostname setters of
// "https://x/x", which keep "x" when the input is refused.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/url/url.hpp"
#include "url_components.hpp"
#include "wpt_data.hpp"
#include "wpt_tally.hpp"

namespace {

namespace url = quorvane::url;
namespace wpt = quorvane::wpt;
using wpt::json;

// Returns an empty string when the case passes, otherwise text for the failure message. Each call
// starts from a freshly parsed URL, so the host and hostname runs cannot influence each other.
std::string check_setter(bool (*setter)(url::Url&, std::string_view), const std::string& input, const json& output) {
    auto target = url::parse("https://x/x");
    if (!target) return "https://x/x does not parse";
    const bool accepted = setter(*target, input);
    const std::string host = output.is_null() ? "x" : output.get<std::string>();
    // host_and_port() has to equal the bare host, so an input that also brought in a port would
    // fail here.
    if (target->host_and_port() != host) return "host \"" + target->host_and_port() + "\"";
    if (target->hostname() != host) return "hostname \"" + target->hostname() + "\"";
    // The setter's answer is wrong when both sides are equal: true and true is a value taken that
    // should be refused, false and false a good one refused. This also tells a refusal from an
    // expected output of "x", where the host looks the same.
    if (accepted == output.is_null()) return accepted ? "accepted" : "refused";
    return {};
}

TEST(WptToAscii, DomainToAsciiThroughParserAndSetters) {
    const auto data = wpt::load("toascii.json");
    if (!data) GTEST_SKIP() << wpt::missing_data_message("url/resources/toascii.json");
    wpt::Tally tally("toascii.json", {});
    for (const auto& test : *data) {
        if (!test.is_object()) continue;  // strings are comments
        const std::string input = test["input"].get<std::string>();
        const json& output = test["output"];
        const std::string what = "input " + json(input).dump() + " expected " + output.dump();
        tally.record(input, wpt::host_mismatch(input, output), what + " (URL)");
        tally.record(input, check_setter(url::set_host, input, output), what + " (host setter)");
        tally.record(input, check_setter(url::set_hostname, input, output), what + " (hostname setter)");
    }
    // Each object in the data is recorded three times, so the floor of 255 records stands for 85
    // cases.
    tally.finish(3 * 85);
}

}  // namespace
