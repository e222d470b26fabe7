#include "idna_mapping.hpp"

#include "unicode_properties.hpp"

namespace quorvane::url::detail {

std::u32string map_for_idna(std::u32string_view domain) {
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (char32_t c : domain) {
        // ASCII: capital letters map to small ones, all else is valid.
        if (c < 0x80) {
            mapped.push_back(c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c);
            continue;
        }
        switch (unicode::properties(c).idna_status) {
            case unicode::IdnaStatus::valid:
            case unicode::IdnaStatus::disallowed:
                mapped.push_back(c);
                break;
            case unicode::IdnaStatus::mapped:
                unicode::append_idna_mapping(mapped, c);
                break;
            case unicode::IdnaStatus::ignored:
                break;
        }
    }
    return mapped;
}

}  // namespace quorvane::url::detail
