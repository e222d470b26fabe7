// What an update package may make the shell and the install helper hold,
// write or wait for. Each bound lies far above any real bundle of the shell;
// it is there so that a server, or a package that is not what it claims,
// cannot exhaust memory or disk.
#pragma once

#include <cstdint>

namespace quorvane {

// The largest package the updater downloads and the install helper reads.
inline constexpr std::int64_t largest_package = std::int64_t{1} << 30;  // 1 GiB

// Bounds on what one package unpacks to. The defaults are the production
// values; tests shrink them.
struct UnpackLimits {
    // The sum of the declared sizes of its files (a gzip stream can expand a
    // thousandfold).
    std::uint64_t largest_total = std::uint64_t{4} << 30;  // 4 GiB
    std::uint64_t most_entries = 100'000;
    // Free space every installation leaves on the bundle's file system: a
    // file that would eat into it stops the unpacking before it is written.
    std::uint64_t keep_free = std::uint64_t{64} << 20;  // 64 MiB
};

}  // namespace quorvane
