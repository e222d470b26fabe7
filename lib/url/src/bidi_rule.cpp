#include "bidi_rule.hpp"

#include "unicode_properties.hpp"

namespace quorvane::url::detail {
namespace {

using unicode::BidiClass;

BidiClass bidi_class(char32_t c) { return unicode::properties(c).bidi_class; }

// Conditions 2 and 5: besides letters of their own direction (and Arabic
// numbers in right-to-left labels), labels of both directions may hold
// European numbers, separators, terminators, other neutrals, boundary
// neutrals and non-spacing marks.
bool allowed_in_either_direction(BidiClass b) {
    switch (b) {
        case BidiClass::EN:
        case BidiClass::ES:
        case BidiClass::CS:
        case BidiClass::ET:
        case BidiClass::ON:
        case BidiClass::BN:
        case BidiClass::NSM:
            return true;
        default:
            return false;
    }
}

bool allowed_in_right_to_left(BidiClass b) {
    return b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN || allowed_in_either_direction(b);
}

bool allowed_in_left_to_right(BidiClass b) { return b == BidiClass::L || allowed_in_either_direction(b); }

// The class of the last code point that is not a non-spacing mark (NSM):
// conditions 3 and 6 let a label end in any number of those. The first code
// point of a label that gets here is a letter, so there always is one.
BidiClass class_before_trailing_marks(std::u32string_view label) {
    for (std::size_t i = label.size(); i-- > 0;) {
        const BidiClass b = bidi_class(label[i]);
        if (b != BidiClass::NSM) return b;
    }
    return BidiClass::NSM;
}

}  // namespace

bool has_right_to_left(std::u32string_view label) {
    for (char32_t c : label) {
        if (c < 0x80) continue;  // no ASCII code point is R, AL or AN
        const BidiClass b = bidi_class(c);
        if (b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN) return true;
    }
    return false;
}

std::string_view bidi_rule_violation(std::u32string_view label) {
    if (label.empty()) return {};
    // 1. The first code point is a letter of either direction (L, or R or
    // AL), which makes the label left-to-right or right-to-left.
    const BidiClass first = bidi_class(label.front());
    if (first == BidiClass::R || first == BidiClass::AL) {
        bool has_european_number = false;
        bool has_arabic_number = false;
        for (char32_t c : label) {
            const BidiClass b = bidi_class(c);
            // 2. Only R, AL, AN, EN, ES, CS, ET, ON, BN and NSM.
            if (!allowed_in_right_to_left(b)) return "a right-to-left label holds left-to-right text";
            has_european_number = has_european_number || b == BidiClass::EN;
            has_arabic_number = has_arabic_number || b == BidiClass::AN;
        }
        // 3. It ends in R, AL, EN or AN, then any NSM.
        const BidiClass last = class_before_trailing_marks(label);
        if (last != BidiClass::R && last != BidiClass::AL && last != BidiClass::EN && last != BidiClass::AN) {
            return "a right-to-left label ends in neither a right-to-left letter nor a digit";
        }
        // 4. European and Arabic-Indic digits are not mixed.
        if (has_european_number && has_arabic_number) return "a right-to-left label mixes European and Arabic digits";
        return {};
    }
    if (first == BidiClass::L) {
        for (char32_t c : label) {
            // 5. Only L, EN, ES, CS, ET, ON, BN and NSM.
            if (!allowed_in_left_to_right(bidi_class(c))) return "a left-to-right label holds right-to-left text";
        }
        // 6. It ends in L or EN, then any NSM.
        const BidiClass last = class_before_trailing_marks(label);
        if (last != BidiClass::L && last != BidiClass::EN) {
            return "a left-to-right label ends in neither a left-to-right letter nor a digit";
        }
        return {};
    }
    return "a label of a right-to-left domain starts with neither a left-to-right nor a right-to-left letter";
}

}  // namespace quorvane::url::detail
