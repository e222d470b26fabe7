// Compiling and running the generated regular expressions with the URL
// pattern library's own engine, the same on every C++ library.
//
// The syntax is ECMAScript's with the "v" flag (regex_syntax.hpp), matched
// as ECMAScript matches it: code point by code point, case-insensitively by
// simple case folding, with the captures its backtracking order would
// report. The engine is a Pike machine (regex_program.hpp): every thread
// advances together through the input, so matching takes time linear in the
// input for every pattern, recursion depth does not grow with it, and memory
// is bounded by the program size (lookaheads add one bit per input position
// each).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "regex_program.hpp"

namespace quorvane::urlpattern::detail {

struct CompiledRegex {
    RegexProgram program;
};

expected<CompiledRegex, std::string> compile_regexp(std::u32string_view source, bool ignore_case);

// Captures 1..n of a match of the whole input (absent for a group that took
// no part), std::nullopt when there is none. (The generated expressions are
// anchored, "^...$", so this is ECMAScript's exec.)
using Captures = std::vector<std::optional<std::u32string>>;
std::optional<Captures> exec_regexp(const CompiledRegex& regex, std::u32string_view input);

}  // namespace quorvane::urlpattern::detail
