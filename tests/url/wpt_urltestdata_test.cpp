// web-platform-tests urltestdata.json: every case, every component.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>

#include "quorvane/url/url.hpp"
#include "wpt_data.hpp"

namespace {

namespace url = quorvane::url;
using nlohmann::json;
using quorvane::url::testing::load_wpt_json;

// Cases (by input) that are allowed to fail, each with the reason.
const std::map<std::string, std::string>& known_failures() {
    static const std::map<std::string, std::string> table = {};
    return table;
}

// Compares every component the case gives; answers the first mismatch.
std::string mismatch(const json& expected, const url::Url& got) {
    const std::pair<const char*, std::string> components[] = {
        {"href", got.href()},
        {"origin", url::origin_of(got).serialize()},
        {"protocol", got.protocol()},
        {"username", got.username},
        {"password", got.password},
        {"host", got.host_and_port()},
        {"hostname", got.hostname()},
        {"port", got.port_string()},
        {"pathname", got.pathname()},
        {"search", got.search()},
        {"hash", got.hash()},
    };
    for (const auto& [name, value] : components) {
        if (!expected.contains(name)) continue;
        if (expected[name].get<std::string>() != value) {
            return std::string(name) + ": expected \"" + expected[name].get<std::string>() + "\", got \"" + value + "\"";
        }
    }
    return {};
}

// Runs one case; empty when it passes, otherwise what went wrong.
std::string run_case(const json& test) {
    const std::string input = test["input"].get<std::string>();
    const bool must_fail = test.value("failure", false);
    url::expected<url::Url, std::string> result;
    if (test["base"].is_null()) {
        result = url::parse(input);
    } else {
        result = url::parse(input, std::string_view(test["base"].get<std::string>()));
    }
    if (must_fail) return result ? "parsed as " + result->href() + " but must fail" : std::string();
    if (!result) return "failed with \"" + result.error() + "\"";
    return mismatch(test, *result);
}

TEST(WptUrlTestData, EveryCasePasses) {
    const json data = load_wpt_json("urltestdata.json");
    ASSERT_TRUE(data.is_array()) << "urltestdata.json not found under " << QUORVANE_TESTDATA_DIR;
    int passed = 0;
    int failed = 0;
    int known = 0;
    std::set<std::string> known_seen;
    for (const auto& test : data) {
        if (!test.is_object()) continue;  // strings are comments
        const std::string input = test["input"].get<std::string>();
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
        ADD_FAILURE() << "input " << json(input).dump() << " base "
                      << (test["base"].is_null() ? "null" : test["base"].dump()) << ": " << problem;
    }
    std::cout << "urltestdata.json: " << passed << " of " << (passed + failed) << " cases pass (" << known
              << " known failures)\n";
    for (const auto& [input, reason] : known_failures()) {
        EXPECT_TRUE(known_seen.contains(input)) << "listed as a known failure but passes: " << json(input).dump();
    }
    EXPECT_GT(passed, 500);
}

}  // namespace
