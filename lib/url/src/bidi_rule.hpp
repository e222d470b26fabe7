// The Bidi Rule of RFC 5893 (IDNA2008), as UTS #46 applies it with
// CheckBidi: to every label of a domain that holds right-to-left text.
#pragma once

#include <string_view>

namespace quorvane::url::detail {

// Whether the label holds a code point of bidi class R, AL or AN: a domain
// with such a label is a "Bidi domain name" (RFC 5893 section 1.4), whose
// labels must all satisfy the Bidi Rule.
bool has_right_to_left(std::u32string_view label);

// Empty when the (non-empty) label satisfies the six conditions of the Bidi
// Rule (RFC 5893 section 2); otherwise what breaks it.
std::string_view bidi_rule_violation(std::u32string_view label);

}  // namespace quorvane::url::detail
