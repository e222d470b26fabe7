// Folders and files that hold what is the user's alone (the website data of
// the app: its cookies are the user's signed-in session): readable and
// writable by their owner only, whatever the process's umask.
#pragma once

#include <filesystem>
#include <optional>

#include "quorvane/support/result.hpp"

namespace quorvane::os {

// Creates `folder`, and any missing folder above it, with the owner's rights
// only (0700, as the desktop's base folders are made). A folder that was
// there already and that others may read, write or enter is narrowed to its
// owner's rights; the answer is then the mode it had (0755, say), otherwise
// nothing. Fails when the path is not a folder or cannot be made private.
Result<std::optional<unsigned>> make_private_folder(const std::filesystem::path& folder);

// The same for a file: created empty (0600) when missing, an existing one
// keeps its contents. Fails for anything but a regular file (a FIFO, a
// folder).
Result<std::optional<unsigned>> make_private_file(const std::filesystem::path& file);

}  // namespace quorvane::os
