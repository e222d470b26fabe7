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

#include "install/package_limits.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

// Called after each entry is written, with its path inside the bundle (a
// test pauses or ends the process there).
using UnpackObserver = std::function<void(std::string_view entry)>;

// Unpacks every entry of `package` into `into`, an existing empty folder,
// dropping the top-level folder and keeping type and permission bits, less
// group and other write and the sticky bit (nothing unpacked is writable by
// anyone but its owner). Every entry lands inside `into`: absolute paths,
// ".." components, symlinks that lead out of the folder (followed through
// every symlink on their way, once all are unpacked), entries written through
// a symlink, devices, FIFOs, sockets and set-user-ID or set-group-ID bits
// refuse the whole package. So do names the system could not take whole (a
// component over NAME_MAX, a path under `into` of PATH_MAX or more: refused
// before the archive library sees them, which would otherwise change the
// working folder of the whole process), more entries or more bytes than
// `limits` allow, and a file that would leave less than `limits.keep_free`
// free on the disk. On failure `into` may hold part of the package; the
// caller removes it.
Result<void> unpack_bundle(std::span<const std::uint8_t> package, const std::filesystem::path& into,
                           const UnpackObserver& observe = {}, const UnpackLimits& limits = {});

}  // namespace quorvane
