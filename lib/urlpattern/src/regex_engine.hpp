// Compiling and running the generated regular expressions.
//
// The generated source uses ECMAScript "v"-mode syntax. It is checked and
// rewritten into the dialect of std::wregex (ECMAScript grammar, matched in
// code point space since wchar_t holds 32 bits here): character classes are
// evaluated into explicit code point ranges (set operations included), "."
// and the class escapes get their ECMAScript meaning, and constructs that
// std::regex lacks (lookbehind, back-references, property escapes, string
// literals in classes, modifiers) are refused with a clear error.
//
// Hostile input: libstdc++ runs the regex in its breadth-first (Thompson)
// mode, whose recursion depth is bounded by the size of the automaton and not
// by the input. The automaton itself is bounded: group and class nesting is
// limited, and an estimate of the automaton size (repetition counts
// multiplied out) must stay under a budget. Matching refuses inputs whose
// length times that size exceeds a work budget.
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>
#include "expected.hpp"

namespace quorvane::urlpattern::detail {

inline constexpr std::size_t kMaxRegexNesting = 64;
inline constexpr std::size_t kMaxRegexWeight = 10'000;
inline constexpr std::size_t kMaxMatchWork = 50'000'000;

struct TranslatedRegex {
    std::wstring source;
    std::size_t weight = 0;  // estimate of the automaton size
    std::size_t capture_count = 0;
    std::vector<bool> optional_captures;  // captures under "?": empty means undefined
};

expected<TranslatedRegex, std::string> translate_regexp(std::u32string_view source);

struct CompiledRegex {
    std::wregex regex;
    std::size_t weight = 0;
    std::vector<bool> optional_captures;
};

expected<CompiledRegex, std::string> compile_regexp(std::u32string_view source, bool ignore_case);

// Captures 1..n of a successful match (absent for a group that took no part),
// std::nullopt when the input does not match, an error when the input is too
// long to match safely.
using Captures = std::vector<std::optional<std::u32string>>;
expected<std::optional<Captures>, std::string> exec_regexp(const CompiledRegex& regex, std::u32string_view input);

}  // namespace quorvane::urlpattern::detail
