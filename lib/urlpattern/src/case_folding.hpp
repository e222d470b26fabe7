// Simple case folding (the common and simple mappings of the Unicode case
// folding data), which case-insensitive patterns compare code points by, as
// ECMAScript's Unicode-mode regular expressions do.
#pragma once

#include "code_point_set.hpp"

namespace quorvane::urlpattern::detail {

char32_t simple_case_fold(char32_t c);

// The folded images of the members of `set`: what a class matches, once
// folded, when case is ignored.
CodePointSet fold_set(const CodePointSet& set);

// The code points that fold to themselves: everything a case-insensitive
// class can hold, so the universe its complements are taken in.
CodePointSet case_fold_fixed_points();

}  // namespace quorvane::urlpattern::detail
