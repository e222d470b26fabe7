// Where the installed bundle lies, seen from the running executable.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvane {

// What an installation answers when the running copy lies in no bundle
// (such as the copy in a build folder): it still checks for updates, but
// there is nothing it could replace.
inline constexpr std::string_view not_in_bundle_error =
    "This copy of the shell does not lie in an installed bundle (its executable is not in a folder named bin), "
    "so an update cannot be installed over it";

// The bundle that holds `executable`: the parent of its folder when that
// folder is named "bin" (<bundle>/bin/quorvane-shell); on macOS the path
// cut before its "Contents/MacOS" part. Empty when it lies in no bundle.
std::filesystem::path bundle_path_of(const std::filesystem::path& executable);

// The file of the running executable (Linux: /proc/self/exe); empty when
// it cannot be read.
std::filesystem::path running_executable();

}  // namespace quorvane
