#include "contextj.hpp"

#include "unicode_properties.hpp"

namespace quorvane::url::detail {
namespace {

using unicode::JoiningType;

constexpr char32_t zero_width_non_joiner = 0x200C;
constexpr char32_t zero_width_joiner = 0x200D;

bool follows_virama(std::u32string_view label, std::size_t i) {
    return i > 0 && unicode::properties(label[i - 1]).combining_class == unicode::virama_combining_class;
}

JoiningType joining_type(char32_t c) { return unicode::properties(c).joining_type; }

// A.1's second condition: the label matches
// (Joining_Type:{L,D})(Joining_Type:T)*\u200C(Joining_Type:T)*(Joining_Type:{R,D})
// around the ZERO WIDTH NON-JOINER at `i`.
bool joins_between(std::u32string_view label, std::size_t i) {
    std::size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
    if (before == 0) return false;
    const JoiningType left = joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    std::size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    const JoiningType right = joining_type(label[after]);
    return right == JoiningType::R || right == JoiningType::D;
}

}  // namespace

std::string_view contextj_violation(std::u32string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == zero_width_non_joiner) {
            // A.1: after a virama, or between joining letters.
            if (!follows_virama(label, i) && !joins_between(label, i)) {
                return "ZERO WIDTH NON-JOINER stands neither after a virama nor between joining letters";
            }
        } else if (label[i] == zero_width_joiner) {
            // A.2: only after a virama.
            if (!follows_virama(label, i)) return "ZERO WIDTH JOINER does not stand after a virama";
        }
    }
    return {};
}

}  // namespace quorvane::url::detail
