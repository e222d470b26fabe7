// web-platform-tests percent-encoding.json: a document in the given
// encoding links to "?" + input + "#" + input; the query is encoded in the
// document's encoding, the fragment always in UTF-8. Addresses given to the
// shell are always UTF-8, so only the UTF-8 answers apply.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/url/url.hpp"
#include "wpt_data.hpp"
#include "wpt_tally.hpp"

namespace {

namespace url = quorvane::url;
namespace wpt = quorvane::wpt;
using wpt::json;

// Query encodings other than UTF-8 belong to documents in legacy encodings;
// the library parses UTF-8 addresses only and has no legacy encoders.
constexpr const char* legacy_encoding_rule = "query encoding other than UTF-8 (the library parses UTF-8 only)";

std::string check(const std::string& input, const std::string& output) {
    // A special base: its query percent-encode set is the wider one.
    const auto result = url::parse("?" + input + "#" + input, std::string_view("https://example.test/doc"));
    if (!result) return "failed with \"" + result.error() + "\"";
    if (result->search() != "?" + output) return "search \"" + result->search() + "\"";
    if (result->hash() != "#" + output) return "hash \"" + result->hash() + "\"";
    return {};
}

TEST(WptPercentEncoding, Utf8QueryAndFragment) {
    const auto data = wpt::load("percent-encoding.json");
    if (!data) GTEST_SKIP() << wpt::missing_data_message("url/resources/percent-encoding.json");
    wpt::Tally tally("percent-encoding.json", {});
    for (const auto& test : *data) {
        if (!test.is_object()) continue;  // strings are comments
        const std::string input = test["input"].get<std::string>();
        for (const auto& [encoding, output] : test["output"].items()) {
            if (encoding != "utf-8") {
                tally.record_not_followed(legacy_encoding_rule);
                continue;
            }
            tally.record(input, check(input, output.get<std::string>()), "input " + json(input).dump());
        }
    }
    tally.finish(16);
}

}  // namespace
