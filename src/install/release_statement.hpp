// The release statement: the trusted comment the release tool signs with
// every update package, naming the product, the version and the platform
// the package was built for. It lies under the signature's global signature,
// so once the signature verifies, whoever serves the feed can neither change
// it nor pass an old package off as a new version:
//
//   quorvane-release product=<identifier> version=<version> platform=<platform key>
//
// One space between fields, the three fields in this order. Further
// "name=value" fields may follow (for later release tools; ignored here).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvane/semver/semver.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

inline constexpr std::string_view release_statement_tag = "quorvane-release";

// The names of the system and architecture this executable was built for
// ("linux" and "x86_64" here, "darwin" on macOS), as platform keys carry them.
std::string_view updater_os_name();
std::string_view updater_arch_name();

struct ReleaseStatement {
    std::string product;  // the bundle identifier, such as com.quorvane.tessarine
    semver::Version version;
    std::string platform;  // "{os}-{arch}-{package kind}", or "{os}-{arch}" for every kind
};

// Reads a verified trusted comment. Fails when it is not a release statement.
Result<ReleaseStatement> read_release_statement(std::string_view trusted_comment);

// What the installing side accepts.
struct ReleaseExpectation {
    std::string product;
    std::string os;
    std::string arch;
    // This build's package kind; none accepts any kind for this system and
    // architecture (the privileged helper, which replaces bundle folders of
    // any kind and cannot know which one it lies in).
    std::optional<std::string> package_kind;
    semver::Version installed;               // the signed version must be newer
    std::optional<semver::Version> offered;  // the feed's version, which the signed one must equal
};

// Reads the statement and checks, in order: its product, its platform, that
// its version is the offered one and that it is newer than the installed one.
// Each failure has a text of its own.
Result<ReleaseStatement> check_release_statement(std::string_view trusted_comment, const ReleaseExpectation& expected);

}  // namespace quorvane
