#include "unicode_properties.hpp"

#include <algorithm>
#include <iterator>

namespace quorvane::url::detail::unicode {
namespace {

struct MappingRange {
    char32_t first;
    std::int32_t delta;
    std::uint16_t pool_offset;
    std::uint8_t pool_length;
};

struct Decomposition {
    char32_t code_point;
    std::uint16_t pool_offset;
    std::uint8_t length;
};

struct Composition {
    char32_t first;
    char32_t second;
    char32_t composite;
};

#include "generated/unicode_tables.inc"

constexpr char32_t last_code_point = 0x10FFFF;
constexpr CodePointProperties beyond_code_space{IdnaStatus::disallowed, BidiClass::L, JoiningType::U, 0, false,
                                                NfcQuickCheck::yes};

}  // namespace

const CodePointProperties& properties(char32_t c) {
    if (c > last_code_point) return beyond_code_space;
    constexpr char32_t block_mask = (char32_t{1} << property_block_shift) - 1;
    const std::size_t block = property_block_index[c >> property_block_shift];
    return property_records[property_blocks[(block << property_block_shift) | (c & block_mask)]];
}

void append_idna_mapping(std::u32string& out, char32_t c) {
    // The last range starting at or before `c`: ranges cover every mapped
    // code point and nothing else, so it is the one holding `c`.
    const auto after = std::upper_bound(std::begin(mapping_ranges), std::end(mapping_ranges), c,
                                        [](char32_t value, const MappingRange& range) { return value < range.first; });
    if (after == std::begin(mapping_ranges)) return;
    const MappingRange& range = *std::prev(after);
    if (range.pool_length == 0) {
        out.push_back(static_cast<char32_t>(static_cast<std::int32_t>(c) + range.delta));
    } else {
        out.append(mapping_pool + range.pool_offset, range.pool_length);
    }
}

std::u32string_view canonical_decomposition(char32_t c) {
    const auto found =
        std::lower_bound(std::begin(decompositions), std::end(decompositions), c,
                         [](const Decomposition& entry, char32_t value) { return entry.code_point < value; });
    if (found == std::end(decompositions) || found->code_point != c) return {};
    return {decomposition_pool + found->pool_offset, found->length};
}

char32_t canonical_composition(char32_t first, char32_t second) {
    const auto before = [](const Composition& entry, std::pair<char32_t, char32_t> pair) {
        return entry.first != pair.first ? entry.first < pair.first : entry.second < pair.second;
    };
    const auto found =
        std::lower_bound(std::begin(compositions), std::end(compositions), std::pair(first, second), before);
    if (found == std::end(compositions) || found->first != first || found->second != second) return 0;
    return found->composite;
}

std::string_view tables_version() { return unicode_version; }

}  // namespace quorvane::url::detail::unicode
