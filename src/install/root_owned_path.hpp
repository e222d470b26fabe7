// Whether anyone but root could change what a path names: a program run as
// root acts on a path only when no other user could move or replace it, or
// any folder above it, while it works.
#pragma once

#include <filesystem>

#include "quorvane/support/result.hpp"

namespace quorvane {

// Checks `path` (not followed when it is a symbolic link) and every folder
// above it up to "/": each must belong to root and be writable by no group
// and no other user. Fails naming the first one that is not, and why.
Result<void> check_root_owned_path(const std::filesystem::path& path);

}  // namespace quorvane
