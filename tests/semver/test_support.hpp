// Shared helpers for the version tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "quorvane/semver/semver.hpp"

namespace quorvane::semver {

// Readable failure output for Version values.
inline void PrintTo(const Version& version, std::ostream* os) { *os << to_string(version); }

}  // namespace quorvane::semver

namespace semver_test {

// Parses a version the test table claims is valid; records a failure otherwise.
inline quorvane::semver::Version must_parse(std::string_view text) {
    auto parsed = quorvane::semver::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "'" << text << "' failed to parse: " << parsed.error();
        return {};
    }
    return *parsed;
}

}  // namespace semver_test
