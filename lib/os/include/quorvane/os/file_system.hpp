// File system operations whose form differs between the operating systems.
#pragma once

#include <filesystem>

#include "quorvane/support/result.hpp"

namespace quorvane::os {

// Flushes what is written to the file system that holds `folder` to the
// disk (Linux: syncfs of the whole file system; macOS: a full flush of the
// drive's cache). Best effort: a failure is not reported.
void sync_file_system(const std::filesystem::path& folder);

// Exchanges the entries at `first` and `second`, both of which must exist,
// in one step: no moment in which either path is empty. Answers false, with
// nothing changed, when the file system or the system cannot exchange (the
// caller then falls back to renames); fails with the operating system's
// description for any other error.
Result<bool> exchange_paths(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace quorvane::os
