// Turning a dictionary (Init) into complete component values: base URL
// inheritance, separator stripping, relative pathnames, and (for URL inputs)
// canonicalisation.
#pragma once

#include <string>
#include <string_view>
#include "expected.hpp"

#include "quorvane/urlpattern/urlpattern.hpp"

namespace quorvane::urlpattern::detail {

// "pattern": values are pattern strings; inherited base URL values are
// escaped and nothing is canonicalised. "url": values are URL components and
// are canonicalised.
enum class InitType { pattern, url };

// `result` holds the starting values (all absent for patterns, all "" for URLs).
expected<Init, std::string> process_init(const Init& init, InitType type, Init result);

bool is_special_scheme(std::string_view scheme);

}  // namespace quorvane::urlpattern::detail
