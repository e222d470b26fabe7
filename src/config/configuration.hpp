// The configuration record: everything this build knows about the hosted
// application, compiled in and materialised once at start-up. Immutable after
// that, so any thread may read it without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/access_policy.hpp"
#include "config/package_kind.hpp"
#include "quorvane/platform/types.hpp"
#include "quorvane/semver/semver.hpp"

namespace quorvane {

struct PackageInfo {
    std::string name;
    semver::Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

enum class BridgePath { Direct, Isolated };

struct SecuritySettings {
    std::optional<std::string> content_security_policy;  // absent: none added
    bool freeze_prototype = false;
    bool global_script_object = false;  // pages reach the shell only through the bridge
    bool page_file_scheme = false;      // no scheme serving local files to pages
    BridgePath bridge = BridgePath::Direct;
};

struct PackagingSettings {
    std::string page_directory;
    std::vector<std::string> icons;  // bundle icons, in order
    std::string window_icon;         // the source of the default window icon
    std::string minimum_macos_version;
};

// One entry of the embedded page store: stored brotli-compressed.
struct EmbeddedPage {
    std::string path;
    std::span<const std::uint8_t> compressed;
};

struct Configuration {
    std::string product_name;
    std::string version;  // as written in the configuration
    std::string identifier;
    PackageInfo package;
    std::vector<platform::WindowSettings> windows;
    SecuritySettings security;
    PackagingSettings packaging;
    std::map<std::string, nlohmann::json> services;  // service name -> settings object
    platform::Icon default_icon;                     // the full-size artwork
    // The same artwork at the sizes a window manager shows, smallest first.
    std::vector<platform::Icon> window_icons;
    std::vector<EmbeddedPage> pages;
    std::optional<platform::PinnedCertificate> pinned_certificate;
    AccessPolicy access_policy;
    // How this executable was packaged, read from its package-kind marker.
    PackageKind package_kind = PackageKind::AppBundle;
};

// Exact, case-sensitive lookup by full path ("/index.html"). Decompresses on
// every call; answers nothing for an unknown path.
std::optional<std::string> lookup_page(const Configuration& config, std::string_view path);

}  // namespace quorvane
