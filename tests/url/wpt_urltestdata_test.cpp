// web-platform-tests urltestdata.json: every case, every component; and
// every href it gives must parse to itself.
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

constexpr const char* upstream = "url/resources/urltestdata.json";

// Runs one case; empty when it passes, otherwise what went wrong.
std::string run_case(const json& test) {
    const std::string input = test["input"].get<std::string>();
    // The temporary base string lives until the end of this full expression, so the string_view
    // stays valid for the whole parse call.
    const auto result = test["base"].is_null() ? url::parse(input)
                                               : url::parse(input, std::string_view(test["base"].get<std::string>()));
    // Entries without a "failure" member count as expected to parse. This check comes before the
    // component comparison because a case that must fail passes by having no result at all.
    if (test.value("failure", false)) return result ? "parsed as " + result->href() + " but must fail" : std::string();
    if (!result) return "failed with \"" + result.error() + "\"";
    return wpt::component_mismatch(test, *result);
}

TEST(WptUrlTestData, EveryCasePasses) {
    const auto data = wpt::load("urltestdata.json");
    if (!data) GTEST_SKIP() << wpt::missing_data_message(upstream);
    wpt::Tally tally("urltestdata.json", {});
    for (const auto& test : *data) {
        if (!test.is_object()) continue;  // strings are comments
        // The key is the input alone, so cases that differ only in their base share one; the
        // description adds the base to tell them apart.
        tally.record(test["input"].get<std::string>(), run_case(test),
                     "input " + test["input"].dump() + " base " + test["base"].dump());
    }
    tally.finish(850);
}

// Parses the listed href, serialises it and parses that again: the two serialisations must agree,
// so one round trip is enough to reach a stable form.
TEST(WptUrlTestData, EveryHrefParsesToItself) {
    const auto data = wpt::load("urltestdata.json");
    if (!data) GTEST_SKIP() << wpt::missing_data_message(upstream);
    for (const auto& test : *data) {
        // Entries with no href, such as those expected to fail, have nothing to round-trip.
        if (!test.is_object() || !test.contains("href")) continue;
        const std::string href = test["href"].get<std::string>();
        const auto first = url::parse(href);
        // ASSERT ends the test at the first href that does not parse, which keeps the dereference
        // below from touching an empty result.
        ASSERT_TRUE(first.has_value()) << href;
        const auto second = url::parse(first->href());
        ASSERT_TRUE(second.has_value()) << first->href();
        EXPECT_EQ(second->href(), first->href()) << href;
    }
}

}  // namespace
