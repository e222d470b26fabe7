// Reading release manifests: both forms, every required field, types, the
// duplicate-field rule, and the choice of the platform entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/text/concat.hpp"
#include "update/release_manifest.hpp"

namespace quorvane {
namespace {

const std::vector<std::string> keys = {"linux-x86_64-app", "linux-x86_64"};

std::expected<ReleaseManifest, std::string> read(std::string_view text) {
    auto document = read_json_document(text);
    if (!document) return std::unexpected("JSON: " + document.error());
    return read_release_manifest(*document);
}

// The chosen entry's url, or the error of reading or choosing.
std::string chosen_url(std::string_view text) {
    auto manifest = read(text);
    if (!manifest) return manifest.error();
    auto entry = choose_platform_entry(*manifest, keys);
    return entry ? entry->url : entry.error();
}

TEST(ReleaseManifest, TableOfManifests) {
    const std::string fallback =
        "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
        "`platforms` object";
    struct Case {
        std::string name;
        std::string text;
        std::string expected;  // chosen url, or the error
    };
    const std::vector<Case> cases = {
        {"universal form", R"({"version":"1.1.0","url":"https://h/p.tgz","signature":"c2ln"})", "https://h/p.tgz"},
        {"platforms form, -app key first",
         R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"s"},
             "linux-x86_64-app":{"url":"https://h/app","signature":"s"}}})",
         "https://h/app"},
        {"platforms form, second key",
         R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"s"}}})",
         "https://h/plain"},
        {"top-level pair ignored beside platforms",
         R"({"version":"1.1.0","url":"https://h/top","signature":"s","platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"s"}}})",
         "https://h/plain"},
        {"top-level pair ignored even when mistyped",
         R"({"version":"1.1.0","url":5,"platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"s"}}})",
         "https://h/plain"},
        {"bad version", R"({"version":"1","url":"https://h/p","signature":"s"})",
         "invalid value for `version` (1): unexpected end of input after major version number: expected '.'"},
        {"other fields ignored (valid)",
         R"({"version":"1.0.1","extra":{"a":[1,2]},"url":"https://h/p","signature":"s","notes":null})", "https://h/p"},
        {"no platform of ours",
         R"({"version":"1.1.0","platforms":{"darwin-aarch64":{"url":"https://h/d","signature":"s"}}})", fallback},
        {"empty platforms", R"({"version":"1.1.0","platforms":{}})", fallback},
        {"missing version", R"({"url":"https://h/p","signature":"s"})", "missing field `version`"},
        {"version mistyped", R"({"version":2,"url":"https://h/p","signature":"s"})",
         "invalid type for field `version`: found a number, expected a string"},
        {"missing url", R"({"version":"1.1.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"missing signature", R"({"version":"1.1.0","url":"https://h/p"})",
         "the `signature` field was not set on the updater response"},
        {"missing both", R"({"version":"1.1.0"})", "the `url` field was not set on the updater response"},
        {"relative url", R"({"version":"1.1.0","url":"/p.tgz","signature":"s"})",
         "invalid value for field `url`: relative URL without a base"},
        {"entry without url", R"({"version":"1.1.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "missing field `url` in platform `linux-x86_64`"},
        {"entry without signature", R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
         "missing field `signature` in platform `linux-x86_64`"},
        {"entry not an object", R"({"version":"1.1.0","platforms":{"linux-x86_64":"https://h/p"}})",
         "invalid type for platform `linux-x86_64`: found a string, expected an object with `url` and `signature`"},
        {"platforms not an object", R"({"version":"1.1.0","platforms":[]})",
         "invalid type for field `platforms`: found an array, expected an object"},
        {"bad pub_date", R"({"version":"1.1.0","pub_date":"yesterday","url":"https://h/p","signature":"s"})",
         "invalid value for `pub_date`: input contains invalid characters"},
        {"pub_date mistyped", R"({"version":"1.1.0","pub_date":17,"url":"https://h/p","signature":"s"})",
         "invalid type for field `pub_date`: found a number, expected a string"},
        {"notes mistyped", R"({"version":"1.1.0","notes":["a"],"url":"https://h/p","signature":"s"})",
         "invalid type for field `notes`: found an array, expected a string"},
        {"duplicate version", R"({"version":"1.1.0","version":"9.0.0","url":"https://h/p","signature":"s"})",
         "duplicate field `version`"},
        {"duplicate inside an entry",
         R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"https://h/a","url":"https://h/b","signature":"s"}}})",
         "duplicate field `url`"},
        {"duplicate platform key",
         R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"s"},"linux-x86_64":{"url":"https://h/b","signature":"s"}}})",
         "duplicate field `linux-x86_64`"},
        {"not an object", R"(["1.1.0"])", "invalid type for the release manifest: found an array, expected an object"},
    };
    for (const auto& c : cases) EXPECT_EQ(chosen_url(c.text), c.expected) << c.name;
}

TEST(ReleaseManifest, VersionPrefixesAndOptionalFields) {
    for (std::string_view version : {"2.0.0", "v2.0.0", "vv2.0.0"}) {
        auto manifest = read(concat(R"({"version":")", version, R"(","url":"https://h/p","signature":"s"})"));
        ASSERT_TRUE(manifest) << manifest.error();
        EXPECT_EQ(semver::to_string(manifest->version), "2.0.0");
        EXPECT_FALSE(manifest->notes);
        EXPECT_FALSE(manifest->pub_date);
    }
    auto manifest = read(
        R"({"version":"1.2.0-rc.1+b.5","notes":"Fixes","pub_date":"2026-12-14T11:23:00Z","url":"https://h/p","signature":"s"})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(semver::to_string(manifest->version), "1.2.0-rc.1+b.5");
    EXPECT_EQ(manifest->notes, "Fixes");
    EXPECT_EQ(manifest->pub_date, "2026-12-14T11:23:00Z");
}

TEST(ReleaseManifest, SyntaxErrorsAreTheJsonReadersOwn) {
    for (std::string_view text : {"", "{", R"({"version":"1.0.0",})", "<html></html>", R"({"a":1} x)"}) {
        auto document = read_json_document(text);
        ASSERT_FALSE(document) << text;
        EXPECT_TRUE(document.error().starts_with("[json.exception.parse_error.")) << document.error();
    }
}

}  // namespace
}  // namespace quorvane
