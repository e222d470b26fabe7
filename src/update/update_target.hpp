// What the updater asks the feed for: this build's operating system,
// architecture, package kind and version, as feed addresses and platform keys
// carry them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorvane/semver/semver.hpp"

namespace quorvane {

// The names of the system and architecture this executable was built for
// ("linux" and "x86_64" here, "darwin" on macOS).
std::string_view updater_os_name();
std::string_view updater_arch_name();

struct UpdateTarget {
    semver::Version current_version;
    std::string os;
    std::string arch;
    std::string package_kind;  // "app", "deb", ...
};

// The current build: its version, system, architecture and package kind.
UpdateTarget current_update_target(const semver::Version& current_version, std::string_view package_kind);

// "{os}-{arch}-{kind}", then "{os}-{arch}": the order in which they are tried.
std::vector<std::string> platform_keys(const UpdateTarget& target);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}},
// first in their percent-encoded forms (braces as %7B/%7D, as a URL parser
// stores them in a path), then in their plain forms.
std::string substitute_placeholders(std::string_view address, const UpdateTarget& target);

}  // namespace quorvane
