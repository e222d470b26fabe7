// The update feed's text formats: base64, RFC 3339 date-times, feed address
// placeholders and platform keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/minisign/base64.hpp"
#include "update/rfc3339.hpp"
#include "update/update_target.hpp"

namespace quorvane {
namespace {

// Checks the text parsers and builders behind an update feed, mostly from tables of input and
// expected result. The base64 and date-time parsers return either a value or an error, and the
// error texts are compared word for word, so rewording one breaks a row here. The update target
// tests build their input through target() and check the lookup keys and the filled-in feed
// addresses.
struct Base64Case {
    std::string input;
    // The decoded bytes when ok is true, otherwise the exact error message.
    std::string decoded_or_error;
    bool ok;
};

// Symbols are reported by byte value and offset from 0, so `*` after four good characters is
// symbol 42, offset 4. A single symbol left over after groups of four is a length error, as its 6
// bits cannot fill a byte. Unused low bits of the last symbol must be zero: `g` is 32 (100000) and
// passes in `Zg==`, while `h` is 33 (100001) and is refused.
TEST(Base64, DecodesStrictStandardBase64WithExactErrors) {
    const std::vector<Base64Case> cases = {
        {"", "", true},
        {"Zg==", "f", true},
        {"Zm8=", "fo", true},
        {"Zm9v", "foo", true},
        {"Zm9vYmFy", "foobar", true},
        {"+/+/", "\xfb\xff\xbf", true},
        {"Zm9v*mFy", "Invalid symbol 42, offset 4.", false},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4.", false},
        {"Zm9vYmFy ", "Invalid symbol 32, offset 8.", false},
        {"Zm9v-_", "Invalid symbol 45, offset 4.", false},  // URL-safe alphabet is not accepted
        {"Zg==Zg==", "Invalid symbol 61, offset 2.", false},
        {"Zg=\xff", "Invalid symbol 255, offset 3.", false},
        {"Z", "Invalid input length: 1", false},
        {"Zm9vY", "Invalid input length: 5", false},
        {"Zm9vY===", "Invalid input length: 5", false},
        {"Zg", "Invalid padding", false},
        {"Zm8", "Invalid padding", false},
        {"Zg=", "Invalid padding", false},
        {"Zm8==", "Invalid padding", false},
        {"Zm9v====", "Invalid padding", false},
        {"Zh==", "Invalid last symbol 104, offset 1.", false},
        {"Zm9=", "Invalid last symbol 57, offset 2.", false},
    };
    for (const auto& c : cases) {
        auto decoded = base64::decode(c.input);
        if (c.ok) {
            // The message is evaluated only when the assertion fails, so error() is not read from
            // a successful result.
            ASSERT_TRUE(decoded) << c.input << ": " << decoded.error();
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.decoded_or_error) << c.input;
        } else {
            ASSERT_FALSE(decoded) << c.input;
            EXPECT_EQ(decoded.error(), c.decoded_or_error) << c.input;
        }
    }
}

TEST(Base64, EncodingRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // The input is 256 to 263 bytes long, which covers every remainder modulo 3 and so the endings
    // with two, one and no padding characters. The prefix also shifts the 256 byte values to other
    // positions within their groups of three.
    for (std::size_t length = 0; length < 8; ++length) {
        std::string part = bytes.substr(100, length) + bytes;
        auto text = base64::encode(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
        auto back = base64::decode(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(std::string(back->begin(), back->end()), part);
    }
}

// Lower-case `t` and `z` and a space as separator are accepted. Second 60 passes at 23:59 UTC on
// the last day of December but not at 11:23, and February 29 depends on the year. A fraction needs
// at least one digit, and an offset needs its colon and stays below 24 hours.
TEST(Rfc3339, AcceptsDateTimesAndRejectsOthersWithTheReason) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"2026-12-14T11:23:00Z", ""},
        {"2026-12-14t11:23:00z", ""},
        {"2026-12-14 11:23:00Z", ""},
        {"2026-12-14T11:23:00.123456789123+01:00", ""},
        {"2024-02-29T00:00:00-23:59", ""},
        {"2016-12-31T23:59:60Z", ""},
        {"2026-12-14", "premature end of input"},
        {"2026-12-14T11:23:00", "premature end of input"},
        {"2026-12-14T11:23:00.Z", "input contains invalid characters"},
        {"2026/12/14T11:23:00Z", "input contains invalid characters"},
        {"2026-12-14T11:23Z", "input contains invalid characters"},
        {"14 Dec 2026 11:23:00 GMT", "input contains invalid characters"},
        {"2026-12-14T11:23:00+0100", "input contains invalid characters"},
        {"2026-12-14T11:23:00Z ", "trailing input"},
        {"2026-13-14T11:23:00Z", "input is out of range"},
        {"2025-02-29T11:23:00Z", "input is out of range"},
        {"2026-12-14T24:00:00Z", "input is out of range"},
        {"2026-12-14T11:23:60Z", "input is out of range"},
        {"2026-12-14T11:23:00+24:00", "input is out of range"},
        {"", "premature end of input"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed) << c.text << ": " << parsed.error();
        } else {
            // Stops the test here on an unexpected success, before error() is read from a result
            // that holds a value.
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
        }
    }
    auto t = parse_rfc3339("2026-12-14T11:23:07.5-02:30");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->year, 2026);
    EXPECT_EQ(t->second, 7);
    // The fraction .5 is scaled to nanoseconds, apart from the whole seconds.
    EXPECT_EQ(t->nanosecond, 500'000'000u);
    // The sign covers hours and minutes alike: -(2 * 60 + 30) = -150.
    EXPECT_EQ(t->offset_minutes, -150);
}

// The version must be valid semver, because the parse result is dereferenced unchecked.
UpdateTarget target(std::string_view version, std::string kind = "app") {
    return UpdateTarget{*semver::parse(version), "linux", "x86_64", std::move(kind), "com.quorvane.tessarine"};
}

TEST(UpdateTarget, ThisBuildIsLinuxOnItsArchitecture) {
    EXPECT_EQ(updater_os_name(), "linux");
#if defined(__x86_64__)
    EXPECT_EQ(updater_arch_name(), "x86_64");
#endif
    auto keys = platform_keys(target("1.0.0"));
    // The order matters: the key with the bundle kind comes before the general one.
    EXPECT_EQ(keys, (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
    EXPECT_EQ(platform_keys(target("1.0.0", "deb")).front(), "linux-x86_64-deb");
}

// The `+` of the version comes out as %2B, since a bare `+` in a query is often read as a space.
// Repeated placeholders are all replaced, while unknown names and single braces stay as they are.
TEST(UpdateTarget, SubstitutesPlaceholdersEncodedFormsFirst) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}",
         "https://h/linux/x86_64/1.0.0-rc.1%2Bbuild.7?k=app"},
        {"https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D",
         "https://h/linux-x86_64/1.0.0-rc.1%2Bbuild.7/app"},
        {"https://h/{{target}}{{target}}?a={{arch}}&b={{arch}}", "https://h/linuxlinux?a=x86_64&b=x86_64"},
        {"https://h/latest.json", "https://h/latest.json"},
        {"https://h/{{unknown}}/{target}", "https://h/{{unknown}}/{target}"},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(substitute_placeholders(address, target("1.0.0-rc.1+build.7")), expected) << address;
    }
}

}  // namespace
}  // namespace quorvane
