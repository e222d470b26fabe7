// The update work that needs the network, signature and archive libraries
// (libcurl with its TLS library, libsodium, libarchive) is built as a module
// of its own, installed beside the executable and loaded when an update
// check first runs: a start without an update check, and `--version`, map
// none of those libraries.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "config/configuration.hpp"
#include "quorvane/support/result.hpp"
#include "update/updater.hpp"

namespace quorvane {

// What the module offers: the three steps of an update run that reach the
// feed, verify or unpack. Executable and module are built together from the
// same sources and replaced together with their bundle.
struct UpdateWork {
    // create_updater for the bundle at `bundle_path`.
    Result<Updater> (*create)(const Configuration& config, const std::filesystem::path& bundle_path);
    Result<std::optional<UpdateRecord>> (*check)(const Updater& updater);
    // download_and_install with the installer of the running copy's package
    // kind (a bundle, or a Debian package through dpkg).
    Result<void> (*install)(const Updater& updater, const UpdateRecord& record);
};

// The module's file name, beside the executable, and its one exported
// function (`extern "C" const UpdateWork* <name>()`); the name carries the
// version of UpdateWork's form.
inline constexpr std::string_view update_module_file = "quorvane-updater.so";
inline constexpr const char* update_module_entry = "quorvane_update_work_v1";

// Loads the module from `folder` (the running executable's); a module
// already loaded is found again, never loaded twice. Fails with "could not
// load the updater: <why>".
Result<const UpdateWork*> load_update_work(const std::filesystem::path& folder);

}  // namespace quorvane
