// Parsing a pattern string into a part list, and generating the normalised
// pattern string back from a part list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "expected.hpp"

namespace quorvane::urlpattern::detail {

// Per-component parsing options: the segment delimiter ("/" for pathnames,
// "." for hostnames), the prefix that a group absorbs ("/" for pathnames),
// and case folding for the generated regular expression.
struct ParseOptions {
    std::optional<char32_t> delimiter;
    std::optional<char32_t> prefix;
    bool ignore_case = false;
};

inline ParseOptions default_options() { return {}; }
inline ParseOptions hostname_options() { return {U'.', std::nullopt, false}; }
inline ParseOptions pathname_options() { return {U'/', U'/', false}; }

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::u32string value;  // fixed text, or the regexp of a regexp part
    Modifier modifier = Modifier::none;
    std::u32string name;
    std::u32string prefix;
    std::u32string suffix;
};

// Canonicalises a run of fixed text for the component being parsed.
using EncodingCallback = std::function<expected<std::u32string, std::string>(std::u32string_view)>;

expected<std::vector<Part>, std::string> parse_pattern_string(std::u32string_view input, const ParseOptions& options,
                                                              const EncodingCallback& encode);

std::u32string generate_pattern_string(const std::vector<Part>& parts, const ParseOptions& options);

std::u32string_view modifier_string(Modifier modifier);
std::u32string escape_pattern_string(std::u32string_view input);
std::u32string escape_regexp_string(std::u32string_view input);
std::u32string segment_wildcard_regexp(const ParseOptions& options);
inline constexpr std::u32string_view kFullWildcardRegexp = U".*";

}  // namespace quorvane::urlpattern::detail
