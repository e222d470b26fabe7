// expected/unexpected: std::expected, or the URL library's stand-in where the
// standard library lacks it (clang 14 with libstdc++ 12).
#pragma once

#include "quorvane/url/expected.hpp"

namespace quorvane::urlpattern {
using url::expected;
using url::unexpected;
}  // namespace quorvane::urlpattern
