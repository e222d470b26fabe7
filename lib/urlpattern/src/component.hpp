// One compiled component of a URL pattern: its normalised pattern string,
// the matcher, and the names of its groups.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "expected.hpp"

#include "pattern_parser.hpp"
#include "quorvane/urlpattern/urlpattern.hpp"
#include "regex_engine.hpp"

namespace quorvane::urlpattern::detail {

struct Component {
    // How the component is matched. Most components are a plain wildcard or
    // a fixed string; only the rest need the regular expression.
    enum class Kind { anything, exact, regex };

    std::string pattern_string;
    std::vector<std::string> group_names;
    bool has_regexp_groups = false;
    Kind kind = Kind::regex;
    std::u32string exact_text;  // Kind::exact
    bool ignore_case = false;
    std::optional<CompiledRegex> regex;  // Kind::regex
};

expected<Component, std::string> compile_component(std::string_view input, const EncodingCallback& encode,
                                                   const ParseOptions& options);

// std::nullopt when `input` does not match.
expected<std::optional<ComponentResult>, std::string> match_component(const Component& component,
                                                                      std::string_view input);

// True when the (protocol) component matches one of the special schemes.
bool matches_special_scheme(const Component& protocol);

// Adapts a UTF-8 canonicaliser to the code point interface of the pattern parser.
using Canonicaliser = std::function<expected<std::string, std::string>(std::string_view)>;
EncodingCallback encoding_callback(Canonicaliser canonicalize);

}  // namespace quorvane::urlpattern::detail
