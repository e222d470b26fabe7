// Precedence and the total "is newer" order.
#include <compare>
#include <cstddef>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace {

using quorvane::semver::compare;
using quorvane::semver::compare_precedence;
using semver_test::must_parse;

int sign(std::ptrdiff_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Checks every ordered pair of an ascending list against compare() and the
// comparison operators, so antisymmetry and transitivity are covered too.
void expect_strictly_ascending(const std::vector<std::string_view>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            SCOPED_TRACE(std::string{texts[i]} + " vs " + std::string{texts[j]});
            const auto a = must_parse(texts[i]);
            const auto b = must_parse(texts[j]);
            const int expected = sign(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(j));
            EXPECT_EQ(compare(a, b), expected);
            EXPECT_EQ((a <=> b) < 0, expected < 0);
            EXPECT_EQ((a <=> b) > 0, expected > 0);
            EXPECT_EQ(a == b, expected == 0);
        }
    }
}

TEST(Precedence, PublishedChain) {
    const std::vector<std::string_view> chain = {
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            SCOPED_TRACE(std::string{chain[i]} + " vs " + std::string{chain[j]});
            const int expected = sign(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(j));
            EXPECT_EQ(compare_precedence(must_parse(chain[i]), must_parse(chain[j])), expected);
        }
    }
    expect_strictly_ascending(chain);
}

// Groups of equal precedence, ascending; inside a group the build metadata
// orders the members. Precedence must see each group as one rank and compare()
// must see the flattened list as strictly ascending.
TEST(Precedence, GroupsIgnoreBuildMetadata) {
    const std::vector<std::vector<std::string_view>> groups = {
        {"0.0.0-0", "0.0.0-0+0"},
        {"0.0.0"},
        {"0.0.1"},
        {"0.1.0"},
        {"0.9.9"},
        {"1.0.0-0.3.7"},
        {"1.0.0-2"},
        {"1.0.0-10"},  // numeric, not textual: 2 < 10
        {"1.0.0-18446744073709551614"},
        {"1.0.0-18446744073709551615"},
        {"1.0.0-Alpha", "1.0.0-Alpha+a"},  // ASCII: upper case sorts first
        {"1.0.0-alpha", "1.0.0-alpha+1", "1.0.0-alpha+01", "1.0.0-alpha+zzz"},
        {"1.0.0-alpha.2"},
        {"1.0.0-alpha.10"},
        {"1.0.0-alpha.a"},
        {"1.0.0-alpha-1"},  // identifier "alpha-1" outranks "alpha" whatever follows it
        {"1.0.0-rc.1", "1.0.0-rc.1+build.1"},
        {"1.0.0", "1.0.0+0", "1.0.0+build.2", "1.0.0+exp.sha.5114f85"},
        {"1.0.1"},
        {"1.9.0"},
        {"1.10.0"},
        {"1.11.0"},
        {"2.0.0-rc.1+build.123"},
        {"2.0.0"},
        {"18446744073709551615.0.0"},
    };
    std::vector<std::string_view> flat;
    std::vector<std::size_t> rank;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const std::string_view text : groups[g]) {
            flat.push_back(text);
            rank.push_back(g);
        }
    }
    for (std::size_t i = 0; i < flat.size(); ++i) {
        for (std::size_t j = 0; j < flat.size(); ++j) {
            SCOPED_TRACE(std::string{flat[i]} + " vs " + std::string{flat[j]});
            const int expected = sign(static_cast<std::ptrdiff_t>(rank[i]) - static_cast<std::ptrdiff_t>(rank[j]));
            EXPECT_EQ(compare_precedence(must_parse(flat[i]), must_parse(flat[j])), expected);
        }
    }
    expect_strictly_ascending(flat);
}

TEST(Compare, IsNewerThanInstalled) {
    const auto installed = must_parse("1.0.0");
    const struct {
        std::string_view candidate;
        bool newer;
    } cases[] = {
        {"1.0.0", false},        {"1.0.0-beta.1", false},  {"1.0.0-rc.99+build.5", false},
        {"0.9.9", false},        {"0.99.99+build", false}, {"1.0.1", true},
        {"1.0.1-alpha", true},   {"1.1.0-0", true},        {"2.0.0-rc.1", true},
        {"1.0.0+build.2", true}, {"1.0.0+0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(compare(must_parse(c.candidate), installed) > 0, c.newer);
        EXPECT_EQ(must_parse(c.candidate) > installed, c.newer);
    }
}

// Equal precedence, different build metadata: the lower one first.
TEST(Compare, BuildMetadataTieBreaks) {
    const struct {
        std::string_view lower;
        std::string_view higher;
    } cases[] = {
        {"1.0.0", "1.0.0+0"},     // none ranks below any
        {"1.0.0+1", "1.0.0+01"},  // same value: fewer leading zeros first
        {"1.0.0+0", "1.0.0+00"},
        {"1.0.0+01", "1.0.0+2"},
        {"1.0.0+2", "1.0.0+010"},  // by value, not as text
        {"1.0.0+9", "1.0.0+10"},
        {"1.0.0+18446744073709551615", "1.0.0+18446744073709551616"},  // beyond 64 bits
        {"1.0.0+99999999999999999999", "1.0.0+100000000000000000000"},
        {"1.0.0+1", "1.0.0+a"},  // numeric below alphanumeric
        {"1.0.0+99", "1.0.0+0a"},
        {"1.0.0+a", "1.0.0+a.b"},    // shorter list first
        {"1.0.0+a.b", "1.0.0+a-b"},  // compared per identifier, not as one string
        {"1.0.0+a.9", "1.0.0+a.10"},
        {"1.0.0+B", "1.0.0+a"},  // byte by byte
        {"1.0.0+a", "1.0.0+b"},
        {"1.0.0-alpha+zzz", "1.0.0-beta"},  // precedence comes first
        {"1.0.0-rc.1+build.9", "1.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.lower} + " < " + std::string{c.higher});
        const auto lower = must_parse(c.lower);
        const auto higher = must_parse(c.higher);
        EXPECT_EQ(compare(lower, higher), -1);
        EXPECT_EQ(compare(higher, lower), 1);
        EXPECT_LT(lower, higher);
        EXPECT_NE(lower, higher);
    }
}

}  // namespace
