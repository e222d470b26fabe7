// Generating the regular expression (in ECMAScript syntax) and the group
// name list for a component's part list.
#pragma once

#include <string>
#include <vector>

#include "pattern_parser.hpp"

namespace quorvane::urlpattern::detail {

struct GeneratedRegex {
    std::u32string source;              // "^...$", ECMAScript "v"-mode syntax
    std::vector<std::u32string> names;  // one per capturing group created by a part
};

GeneratedRegex generate_regex_and_names(const std::vector<Part>& parts, const ParseOptions& options);

}  // namespace quorvane::urlpattern::detail
