// Where the installed bundle lies, seen from the running executable.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvane {

// How a bundle holds its executable.
enum class BundleLayout {
    BinFolder,  // Linux: <bundle>/bin/quorvane-shell
    AppBundle,  // macOS: <name>.app/Contents/MacOS/<executable>
};

#ifdef __APPLE__
inline constexpr BundleLayout host_bundle_layout = BundleLayout::AppBundle;
#else
inline constexpr BundleLayout host_bundle_layout = BundleLayout::BinFolder;
#endif

// What an installation answers when the running copy lies in no bundle
// (such as the copy in a build folder): it still checks for updates, but
// there is nothing it could replace.
inline constexpr std::string_view not_in_bin_folder_error =
    "This copy of the shell does not lie in an installed bundle (its executable is not in a folder named bin), "
    "so an update cannot be installed over it";
inline constexpr std::string_view not_in_app_bundle_error =
    "This copy of the shell does not lie in an installed bundle (its executable is not in the Contents/MacOS "
    "folder of a folder whose name ends in .app), so an update cannot be installed over it";
inline constexpr std::string_view not_in_bundle_error =
    host_bundle_layout == BundleLayout::AppBundle ? not_in_app_bundle_error : not_in_bin_folder_error;

// The bundle that holds `executable`, an absolute path: with bin folders,
// the parent of its folder when that folder is named "bin" and the parent
// is none of the system's shared folders; with application bundles, the
// path cut before its "Contents/MacOS" part, when that is a folder whose
// name ends in ".app". Empty when it lies in no bundle.
std::filesystem::path bundle_path_of(const std::filesystem::path& executable, BundleLayout layout = host_bundle_layout);

}  // namespace quorvane
