// What the updater asks the feed for: this build's product, operating
// system, architecture, package kind and version, as feed addresses, platform
// keys and signed release statements carry them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/release_statement.hpp"
#include "quorvane/semver/semver.hpp"

namespace quorvane {

struct UpdateTarget {
    semver::Version current_version;
    std::string os;
    std::string arch;
    std::string package_kind;  // "app", "deb", ...
    std::string product;       // the bundle identifier a package must be signed for
};

// The current build: its version, system, architecture, package kind and
// product identifier.
UpdateTarget current_update_target(const semver::Version& current_version, std::string_view package_kind,
                                   std::string_view product);

// "{os}-{arch}-{kind}", then "{os}-{arch}": the order in which they are tried.
std::vector<std::string> platform_keys(const UpdateTarget& target);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}},
// first in their percent-encoded forms (braces as %7B/%7D, as a URL parser
// stores them in a path), then in their plain forms.
std::string substitute_placeholders(std::string_view address, const UpdateTarget& target);

}  // namespace quorvane
