// Parsing and serialisation of version strings.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace {

using quorvane::semver::Identifier;
using quorvane::semver::parse;
using quorvane::semver::to_string;
using quorvane::semver::Version;
using semver_test::must_parse;

Identifier num(std::uint64_t value) { return Identifier{value}; }
Identifier alnum(std::string text) { return Identifier{std::move(text)}; }

constexpr std::uint64_t u64_max = 18446744073709551615u;

// The valid examples semver.org publishes alongside its regular expression.
// (Its example with 23-digit core numbers is valid text but exceeds 64 bits;
// it lives in the rejection table below.)
constexpr std::string_view published_valid[] = {
    "0.0.4",
    "1.2.3",
    "10.20.30",
    "1.1.2-prerelease+meta",
    "1.1.2+meta",
    "1.1.2+meta-valid",
    "1.0.0-alpha",
    "1.0.0-beta",
    "1.0.0-alpha.beta",
    "1.0.0-alpha.beta.1",
    "1.0.0-alpha.1",
    "1.0.0-alpha0.valid",
    "1.0.0-alpha.0valid",
    "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay",
    "1.0.0-rc.1+build.1",
    "2.0.0-rc.1+build.123",
    "1.2.3-beta",
    "10.2.3-DEV-SNAPSHOT",
    "1.2.3-SNAPSHOT-123",
    "1.0.0",
    "2.0.0",
    "1.1.7",
    "2.0.0+build.1848",
    "2.0.1-alpha.1227",
    "1.0.0-alpha+beta",
    "1.2.3----RC-SNAPSHOT.12.9.1--.12+788",
    "1.2.3----R-S.12.9.1--.12+meta",
    "1.2.3----RC-SNAPSHOT.12.9.1--.12",
    "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
    "1.0.0-0A.is.legal",
};

// The invalid examples published with the same regular expression.
constexpr std::string_view published_invalid[] = {
    "1",
    "1.2",
    "1.2.3-0123",
    "1.2.3-0123.0123",
    "1.1.2+.123",
    "+invalid",
    "-invalid",
    "-invalid+invalid",
    "-invalid.01",
    "alpha",
    "alpha.beta",
    "alpha.beta.1",
    "alpha.1",
    "alpha+beta",
    "alpha_beta",
    "alpha.",
    "alpha..",
    "beta",
    "1.0.0-alpha_beta",
    "-alpha.",
    "1.0.0-alpha..",
    "1.0.0-alpha..1",
    "1.0.0-alpha...1",
    "1.0.0-alpha....1",
    "1.0.0-alpha.....1",
    "1.0.0-alpha......1",
    "1.0.0-alpha.......1",
    "01.1.1",
    "1.01.1",
    "1.1.01",
    "1.2.3.DEV",
    "1.2-SNAPSHOT",
    "1.2.31.2.3----RC-SNAPSHOT.12.09.1--..12+788",
    "1.2-RC-SNAPSHOT",
    "-1.0.3-gamma+b7718",
    "+justmeta",
    "9.8.7+meta+meta",
    "9.8.7-whatever+meta+meta",
    "99999999999999999999999.999999999999999999.99999999999999999"
    "----RC-SNAPSHOT.12.09.1--------------------------------..12",
};

TEST(Parse, AcceptsPublishedValidExamplesAndRoundTrips) {
    for (const std::string_view text : published_valid) {
        SCOPED_TRACE(text);
        const auto parsed = parse(text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(to_string(*parsed), text);
    }
}

TEST(Parse, RejectsPublishedInvalidExamples) {
    for (const std::string_view text : published_invalid) {
        SCOPED_TRACE(text);
        const auto parsed = parse(text);
        ASSERT_FALSE(parsed.has_value()) << "accepted as " << to_string(*parsed);
        EXPECT_FALSE(parsed.error().empty());
    }
}

// What ends up in the record: numeric pre-release identifiers become numbers,
// anything with a letter or hyphen stays text, build metadata stays verbatim.
TEST(Parse, FillsTheRecord) {
    const struct {
        std::string_view text;
        Version expected;
    } cases[] = {
        {"0.0.0", {0, 0, 0, {}, {}}},
        {"1.2.3", {1, 2, 3, {}, {}}},
        {"1.0.0-0", {1, 0, 0, {num(0)}, {}}},
        {"1.0.0-alpha.1", {1, 0, 0, {alnum("alpha"), num(1)}, {}}},
        {"1.0.0-0A.is.legal", {1, 0, 0, {alnum("0A"), alnum("is"), alnum("legal")}, {}}},
        {"1.0.0-0-", {1, 0, 0, {alnum("0-")}, {}}},
        {"1.0.0--1", {1, 0, 0, {alnum("-1")}, {}}},
        {"1.0.0--", {1, 0, 0, {alnum("-")}, {}}},
        {"1.0.0-alpha.0valid", {1, 0, 0, {alnum("alpha"), alnum("0valid")}, {}}},
        // Build metadata keeps leading zeros and numbers of any size.
        {"1.0.0+001", {1, 0, 0, {}, {"001"}}},
        {"1.0.0+00.0.000", {1, 0, 0, {}, {"00", "0", "000"}}},
        {"1.0.0+99999999999999999999999", {1, 0, 0, {}, {"99999999999999999999999"}}},
        {"1.0.0-rc.1+build.01", {1, 0, 0, {alnum("rc"), num(1)}, {"build", "01"}}},
        {"1.0.0+-", {1, 0, 0, {}, {"-"}}},
        {"1.0.0-a+b-c", {1, 0, 0, {alnum("a")}, {"b-c"}}},
        // Largest values that fit in 64 bits.
        {"18446744073709551615.18446744073709551615.18446744073709551615-18446744073709551615",
         {u64_max, u64_max, u64_max, {num(u64_max)}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
        EXPECT_EQ(to_string(*parsed), c.text);
    }
}

// Each rejection names the fault; the fragment pins down which rule fired.
TEST(Parse, RejectsWithSpecificReason) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::string_view reason;
    } cases[] = {
        {"", "empty version string"},
        {"v1.2.3", "unexpected character 'v' at offset 0 while parsing major version number"},
        {" 1.2.3", "unexpected character ' ' at offset 0 while parsing major version number"},
        {"1.2.3 ", "unexpected character ' ' at offset 5 while parsing patch version number"},
        {"1.2.3\n", "unexpected character '\\x0A' at offset 5 while parsing patch version number"},
        {"1.2.3\0"sv, "unexpected character '\\x00' at offset 5"},
        {"1x.2.3", "unexpected character 'x' at offset 1 while parsing major version number"},
        {"1.2.3.4", "unexpected character '.' at offset 5 while parsing patch version number"},
        {"1.2.-3", "unexpected character '-' at offset 4 while parsing patch version number"},
        {".2.3", "empty major version number at offset 0"},
        {"1..3", "empty minor version number at offset 2"},
        {"1.2.", "missing patch version number at end of input"},
        {"1.2", "unexpected end of input after minor version number"},
        // Leading zeros in the numeric parts.
        {"00.1.2", "invalid leading zero in major version number '00'"},
        {"1.01.2", "invalid leading zero in minor version number '01'"},
        {"1.2.007", "invalid leading zero in patch version number '007'"},
        {"1.2.3-01", "invalid leading zero in numeric pre-release identifier '01' at offset 6"},
        {"1.2.3-a.00", "invalid leading zero in numeric pre-release identifier '00' at offset 8"},
        // One past the 64-bit maximum, in every numeric position.
        {"18446744073709551616.0.0", "major version number 18446744073709551616 does not fit in 64 bits"},
        {"0.18446744073709551616.0", "minor version number 18446744073709551616 does not fit in 64 bits"},
        {"0.0.18446744073709551616", "patch version number 18446744073709551616 does not fit in 64 bits"},
        {"0.0.0-rc.18446744073709551616",
         "numeric pre-release identifier 18446744073709551616 at offset 9 does not fit in 64 bits"},
        {"99999999999999999999999.999999999999999999.99999999999999999",
         "major version number 99999999999999999999999 does not fit in 64 bits"},
        // Empty identifiers.
        {"1.2.3-", "empty pre-release identifier at offset 6"},
        {"1.2.3-+b", "empty pre-release identifier at offset 6"},
        {"1.2.3-.a", "empty pre-release identifier at offset 6"},
        {"1.2.3-a..b", "empty pre-release identifier at offset 8"},
        {"1.2.3-a.", "empty pre-release identifier at offset 8"},
        {"1.2.3+", "empty build metadata identifier at offset 6"},
        {"1.2.3+a..b", "empty build metadata identifier at offset 8"},
        {"1.2.3-a+b.", "empty build metadata identifier at offset 10"},
        // Characters outside [0-9A-Za-z-].
        {"1.2.3-alpha_beta", "invalid character '_' at offset 11 in pre-release identifier"},
        {"1.2.3-\xC3\xA9", "invalid character '\\xC3' at offset 6 in pre-release identifier"},
        {"1.2.3+meta+meta", "invalid character '+' at offset 10 in build metadata identifier"},
        {"1.2.3+a b", "invalid character ' ' at offset 7 in build metadata identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << "accepted as " << to_string(*parsed);
        EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << "error was: " << parsed.error();
    }
}

// Records built by hand serialise in canonical form and parse back unchanged.
TEST(ToString, BuiltRecordsRoundTrip) {
    const struct {
        Version version;
        std::string_view text;
    } cases[] = {
        {{0, 0, 0, {}, {}}, "0.0.0"},
        {{1, 20, 300, {alnum("rc"), num(0)}, {}}, "1.20.300-rc.0"},
        {{1, 0, 0, {}, {"exp", "sha", "5114f85"}}, "1.0.0+exp.sha.5114f85"},
        {{2, 1, 0, {alnum("beta"), num(11), alnum("x-y")}, {"001", "b"}}, "2.1.0-beta.11.x-y+001.b"},
        {{u64_max, 0, u64_max, {num(u64_max)}, {"0"}},
         "18446744073709551615.0.18446744073709551615-18446744073709551615+0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_string(c.version), c.text);
        EXPECT_EQ(must_parse(c.text), c.version);
    }
}

}  // namespace
