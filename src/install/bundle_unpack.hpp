// Unpacks a verified update package (a gzip-compressed tar of the new
// bundle under one top-level folder) from memory into a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/support/result.hpp"

namespace quorvane {

// Called after each entry is written, with its path inside the bundle (a
// test pauses or ends the process there).
using UnpackObserver = std::function<void(std::string_view entry)>;

// Unpacks every entry of `package` into `into`, an existing empty folder,
// dropping the top-level folder and keeping type and permission bits.
// Every entry lands inside `into`: absolute paths, ".." components, links
// that leave the folder, entries written through a symlink, devices,
// FIFOs, sockets and set-user-ID or set-group-ID bits refuse the whole
// package. On failure `into` may hold part of the package; the caller
// removes it.
Result<void> unpack_bundle(std::span<const std::uint8_t> package, const std::filesystem::path& into,
                           const UnpackObserver& observe = {});

}  // namespace quorvane
