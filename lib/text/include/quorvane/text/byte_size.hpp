// A number of bytes as error texts write it: "1 MiB", "4 GiB", "64 KiB", or
// "1000 bytes" when it is no whole number of a larger unit.
#pragma once

#include <cstdint>
#include <string>

#include "quorvane/text/concat.hpp"

namespace quorvane {

inline std::string byte_size_text(std::uint64_t bytes) {
    static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes == 0 || bytes % 1024 != 0) return concat(bytes, bytes == 1 ? " byte" : " bytes");
    std::uint64_t value = bytes / 1024;
    std::size_t unit = 0;
    while (value % 1024 == 0 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return concat(value, " ", units[unit]);
}

}  // namespace quorvane
