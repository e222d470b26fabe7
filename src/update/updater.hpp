// The updater service: asks the update feed whether a newer version is
// offered, then downloads its package, verifies its minisign signature
// against the configured public key and hands the verified bytes to the
// installer. Nothing is written to disk before the installer runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/configuration.hpp"
#include "install/package_limits.hpp"
#include "quorvane/support/result.hpp"
#include "update/http_client.hpp"
#include "update/update_target.hpp"

namespace quorvane {

// The updater's own product token, sent as its User-Agent.
inline constexpr std::string_view updater_user_agent = "quorvane-updater/1.0.0";

inline constexpr std::string_view no_endpoints_error = "Updater does not have any endpoints set.";
inline constexpr std::string_view no_release_error = "Could not fetch a valid release JSON from the remote";

// The "updater" entry of the service settings.
struct UpdaterSettings {
    std::vector<std::string> endpoints;  // feed addresses, tried in order
    std::string pubkey;                  // base64 of a minisign public key file
    HttpHeaders headers;                 // sent to the origins of `endpoints` only
};

// Reads {"endpoints": [...], "pubkey": "...", "headers": {...}}; "headers"
// is optional.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

// What a feed or package host can make the updater hold or wait for. The
// defaults are the production values; tests shrink them.
struct UpdateLimits {
    std::size_t largest_manifest = std::size_t{1} << 20;                                // 1 MiB
    std::size_t largest_package = static_cast<std::size_t>(quorvane::largest_package);  // the install helper's bound
    // The whole feed request, redirects included. The package download has
    // no such bound: a slow but moving download finishes.
    std::chrono::seconds manifest_time{180};
};

struct Updater {
    UpdaterSettings settings;
    UpdateTarget target;
    std::filesystem::path bundle_path;  // the installed bundle the package replaces
    HttpSettings http;
    UpdateLimits limits = {};
};

// Fails with no_endpoints_error when there is no feed address.
Result<Updater> create_updater(UpdaterSettings settings, UpdateTarget target, std::filesystem::path bundle_path,
                               HttpSettings http);

// The updater of this build: its compiled-in updater settings, version and
// package kind, the running system and architecture, (development and test
// builds) the pinned certificate for the pinned hosts only, and the desktop's
// proxy settings (the window shell's resolver) for every request.
Result<Updater> create_updater(const Configuration& config, std::filesystem::path bundle_path,
                               platform::ProxyResolver proxies);

// What a check that found a newer version returns.
struct UpdateRecord {
    std::string version;          // the offered version, written back from its parsed form
    std::string current_version;  // in the same form
    std::optional<std::string> notes;
    std::optional<std::string> date;  // the manifest's "pub_date"
    std::string download_url;
    std::string signature;  // base64 of the minisign signature file
    std::string pubkey;     // the "pubkey" setting
    std::filesystem::path bundle_path;
};

// Asks the feed addresses in turn. No value: no newer version (or a feed
// answered 204). Blocks until done; touches nothing on disk.
Result<std::optional<UpdateRecord>> check_for_update(const Updater& updater);

// Receives the verified package (a gzip-compressed tar of the new bundle),
// held in memory, and installs it over record.bundle_path.
using PackageInstaller = std::function<Result<void>(std::span<const std::uint8_t> package, const UpdateRecord& record)>;

// What download_and_install is doing once the package has come.
enum class UpdateStage { Verifying, Installing };

// What download_and_install tells while it runs, on its own thread, and how
// it is stopped.
struct DownloadWatch {
    // The package's bytes received so far and its announced size (0: none).
    std::function<void(std::uint64_t received, std::uint64_t total)> progress;
    std::function<void(UpdateStage)> stage;
    // Set from any thread: the download stops soon after, nothing is
    // installed, and the operation fails with download_stopped_error.
    const std::atomic<bool>* stop = nullptr;
};

inline constexpr std::string_view download_stopped_error = "the download was stopped";

// Downloads the package into memory, verifies it whole and only then calls
// `install` with it. Blocks until done. Until the installation begins,
// `watch.stop` stops it with nothing written.
Result<void> download_and_install(const Updater& updater, const UpdateRecord& record, const PackageInstaller& install,
                                  const DownloadWatch& watch = {});

}  // namespace quorvane
