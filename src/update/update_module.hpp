// The update work that needs the network, signature and archive libraries
// (libcurl with its TLS library, libsodium, libarchive) is built as a module
// of its own, installed beside the executable and loaded when an update
// check first runs: a start without an update check, and `--version`, map
// none of those libraries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/configuration.hpp"
#include "install/previous_bundle.hpp"
#include "quorvane/support/result.hpp"
#include "update/updater.hpp"

namespace quorvane {

// What the module offers: the three steps of an update run that reach the
// feed, verify or unpack. Executable and module are built together from the
// same sources and replaced together with their bundle, or by the package
// manager while the shell runs: so the shell loads only a module of its own
// build (the two carry one build identity), whose layouts are its own.
struct UpdateWork {
    // create_updater for the bundle at `bundle_path`, asking `proxies` (the
    // window shell's) the way for every request.
    Result<Updater> (*create)(const Configuration& config, const std::filesystem::path& bundle_path,
                              const platform::ProxyResolver& proxies);
    Result<std::optional<UpdateRecord>> (*check)(const Updater& updater);
    // download_and_install with the installer of the running copy's package
    // kind (a bundle, or a Debian package through dpkg); what became of the
    // previous bundle, for the rollback. `watch` hears of the download and
    // may stop it.
    Result<PreviousBundle> (*install)(const Updater& updater, const UpdateRecord& record, const DownloadWatch& watch);
};

// The module's file name, beside the executable, and its two exported
// functions: `extern "C" const char* <build>()`, its build identity, a form
// that never changes, and `extern "C" const UpdateWork* <entry>()`, called
// only when the identity is this build's. (The entry's name changed from
// quorvane_update_work_v1 when the identity came, so that no shell of before
// calls into a module of now.)
inline constexpr std::string_view update_module_file = "quorvane-updater.so";
inline constexpr const char* update_module_build = "quorvane_update_build";
inline constexpr const char* update_module_entry = "quorvane_update_work_v2";

// This build's identity (QUORVANE_BUILD_ID, or made at configure time).
std::string_view update_build_id();

// What a module of another build (or one without an identity) is refused
// with: the user is asked to restart the app, whose files have changed.
std::string another_build_text(std::string_view module_build);

// Loads the module from `folder` (the running executable's); a module
// already loaded is found again, never loaded twice. Fails with
// another_build_text() for a module of another build, and otherwise with
// "could not load the updater: <why>".
Result<const UpdateWork*> load_update_work(const std::filesystem::path& folder);

}  // namespace quorvane
