// The previous bundle, kept beside the installed one after an update until
// the new version has shown that it starts, so that it can be put back.
//
// It lies in a hidden folder beside the bundle:
// <folder>/.<name>.previous/bundle. The bundle path itself always holds a
// whole bundle; the kept one only ever moves by renames within the bundle's
// folder.
#pragma once

#include <filesystem>

#include "quorvane/support/result.hpp"

namespace quorvane {

// <folder>/.<name>.previous, the folder that holds the kept bundle.
std::filesystem::path previous_bundle_folder(const std::filesystem::path& bundle);

// <folder>/.<name>.previous/bundle, the kept bundle itself.
std::filesystem::path previous_bundle(const std::filesystem::path& bundle);

// Whether a previous bundle is kept beside `bundle`.
bool has_previous_bundle(const std::filesystem::path& bundle);

// Moves `previous` (a bundle on the bundle's file system, such as the one an
// installation has just exchanged out) to where it is kept.
Result<void> keep_previous_bundle(const std::filesystem::path& previous, const std::filesystem::path& bundle);

// Removes the kept bundle and its folder; nothing kept is no failure.
Result<void> discard_previous_bundle(const std::filesystem::path& bundle);

// Exchanges the kept bundle with the one at `bundle` in one step, then
// removes the one that came out. On failure `bundle` is as it was and the
// kept bundle stays kept, unless the error text says otherwise.
Result<void> put_back_previous_bundle(const std::filesystem::path& bundle);

}  // namespace quorvane
