// Installs a verified update package over the installed bundle: unpacks it
// beside the bundle, swaps it in atomically and removes the previous one, or
// keeps it beside the new one until the new version has started.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "install/bundle_swap.hpp"
#include "install/package_limits.hpp"
#include "install/previous_bundle.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

inline constexpr std::string_view privileged_replace_error = "Failed to move the new app into place";

// The one replacement step, run with administrator rights, for a bundle in
// a folder the user may not write to: installs the package over the bundle.
// What runs with those rights verifies the package for itself. Any failure,
// refusal or cancelled prompt is an error.
using PrivilegedInstall =
    std::function<Result<void>(std::span<const std::uint8_t> package, const std::filesystem::path& bundle)>;

struct InstallOptions {
    // Empty: a bundle in a folder the user may not write to is not updated.
    PrivilegedInstall privileged = {};
    SwapMethod swap = SwapMethod::Exchange;
    // Keeps the previous bundle at previous_bundle(bundle) instead of
    // removing it, so that it can be put back when the new version does not
    // start (previous_bundle.hpp). Either way a previous bundle still kept
    // there from an earlier update is removed first.
    bool keep_previous = false;
    // Called after each step ("staged", "unpacked <entry>", "unpacked",
    // "synced", "moved aside", "swapped", "kept previous", "removed"), so a
    // test can pause or end the process between steps.
    std::function<void(std::string_view step)> observe = {};
    // What the package may unpack to; the defaults are the production bounds.
    UnpackLimits limits = {};
};

// The bundle's executable inside it; a package without it is no bundle.
#ifdef __APPLE__
inline constexpr std::string_view bundle_executable = "Contents/MacOS/quorvane-shell";
#else
inline constexpr std::string_view bundle_executable = "bin/quorvane-shell";
#endif

// Replaces `bundle` with the bundle in `package`. The new bundle is staged
// in a new folder beside `bundle` (so the swap never crosses file systems)
// and exchanged with it in one step; on any failure `bundle` is untouched
// and the staging folder removed. Staging folders an earlier installation
// left there when its process ended are removed first. When the folder
// beside the bundle may not be written to, the package goes through
// `options.privileged`. With `options.keep_previous`, answers which folder
// was kept (for a privileged installation: the one found kept once it has
// ended), or why none could be; otherwise PreviousBundle::Kind::None.
Result<PreviousBundle> install_bundle(std::span<const std::uint8_t> package, const std::filesystem::path& bundle,
                                      const InstallOptions& options = {});

}  // namespace quorvane
