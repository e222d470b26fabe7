// The CONTEXTJ rules of RFC 5892 (IDNA2008) Appendix A.1 and A.2, as UTS #46
// applies them with CheckJoiners: where ZERO WIDTH NON-JOINER and ZERO WIDTH
// JOINER may stand in a label.
#pragma once

#include <string_view>

namespace quorvane::url::detail {

// Empty when every U+200C and U+200D of the label stands where its rule
// allows; otherwise what is wrong.
std::string_view contextj_violation(std::u32string_view label);

}  // namespace quorvane::url::detail
