// Semantic Versioning 2.0.0 versions: strict parsing, serialisation,
// precedence and a total "is newer" order. No GUI or platform dependency.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::semver {

// One dot-separated pre-release identifier: numeric (digits only, held as a
// number) or alphanumeric (contains at least one letter or hyphen, held as
// text). parse() never yields an all-digit string alternative; a hand-built
// one would serialise as a numeric identifier.
using Identifier = std::variant<std::uint64_t, std::string>;

// A version record: MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<Identifier> pre;     // empty: not a pre-release
    std::vector<std::string> build;  // dot-separated build metadata, kept verbatim

    // Field-wise equality; agrees with compare(a, b) == 0.
    friend bool operator==(const Version&, const Version&) = default;
};

// Strict parse of a whole version string. No leading "v" and no surrounding
// whitespace are accepted (callers strip them). Numeric parts and numeric
// pre-release identifiers must fit in 64 bits and carry no leading zeros;
// build metadata may have leading zeros and any length. The error text says
// what was wrong and where.
std::expected<Version, std::string> parse(std::string_view text);

// Serialise: "MAJOR.MINOR.PATCH", then "-" and the pre-release identifiers
// joined by ".", then "+" and the build identifiers joined by ".".
// to_string(*parse(s)) == s for every accepted s.
std::string to_string(const Version& version);

// Serialise one pre-release identifier.
std::string to_string(const Identifier& identifier);

// Semantic versioning precedence; build metadata is ignored.
// Returns -1 when a ranks below b, 0 when equal, 1 when a ranks above b.
int compare_precedence(const Version& a, const Version& b);

// Total order for "is newer": precedence first; on equal precedence the build
// metadata breaks the tie (none ranks lowest; identifiers compared one by one,
// numeric ones by value and then by fewer leading zeros first, numeric below
// alphanumeric, alphanumeric byte by byte, a shorter list lower).
// Returns -1, 0 or 1 as compare_precedence does; 0 only when a == b.
int compare(const Version& a, const Version& b);

// Ordering consistent with compare().
std::strong_ordering operator<=>(const Version& a, const Version& b);

}  // namespace quorvane::semver
