// The constants that the build-time generator writes into this executable.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::generated {

struct PageEntry {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

// A raster of the window icon at one of its smaller sizes.
struct IconEntry {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width;
    std::uint32_t height;
};

struct ConfigurationData {
    std::string_view configuration_json;  // validated, build settings filled in
    std::span<const PageEntry> pages;
    std::span<const std::uint8_t> icon_rgba;
    std::uint32_t icon_width;
    std::uint32_t icon_height;
    std::span<const IconEntry> window_icons;  // smallest first
    std::string_view access_tables_json;      // the compiled access policy
    std::string_view pinned_hosts;            // comma-separated; empty in release builds
    std::string_view pinned_pem;
};

const ConfigurationData& configuration_data();

}  // namespace quorvane::generated
