// Reading the generated regular expressions: ECMAScript pattern syntax as
// the "v" flag (Unicode sets mode) reads it, into a tree.
//
// Character classes are evaluated into code point sets (set operations
// included); "." and the class escapes get their ECMAScript meaning. With
// `ignore_case`, every set holds the simple case folding of its members and
// complements are taken among the code points that fold to themselves, as
// ECMAScript does with the "v" and "i" flags; a matcher then compares the
// folded input code point. Constructs the engine does not run (lookbehind,
// back-references, property escapes, string literals in classes, modifiers,
// capture groups inside lookahead) are refused with a clear error.
//
// Hostile input: group and class nesting is limited, and an estimate of the
// compiled program's size (repetition counts multiplied out) must stay under
// a budget.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_point_set.hpp"
#include "expected.hpp"

namespace quorvane::urlpattern::detail {

inline constexpr std::size_t kMaxRegexNesting = 64;
inline constexpr std::size_t kMaxRegexWeight = 10'000;

struct RegexNode {
    enum class Kind {
        empty,          // matches the empty string
        set,            // one code point of `set`
        sequence,       // `children` in order
        alternation,    // the first of `children` that leads to a match
        capture,        // `children[0]`, recorded as group `index`
        repeat,         // `children[0]` `min` to `max` times (`max` absent: unbounded)
        start,          // ^
        end,            // $
        word_boundary,  // \b, or \B when `negated`
        lookahead,      // (?=...), or (?!...) when `negated`; `index` numbers it
    };

    Kind kind = Kind::empty;
    CodePointSet set;
    std::vector<RegexNode> children;
    std::size_t index = 0;
    std::size_t min = 0;
    std::optional<std::size_t> max;
    bool greedy = true;
    bool negated = false;
};

struct ParsedRegex {
    RegexNode root;
    std::size_t capture_count = 0;
    // Lookaheads are numbered inner ones first.
    std::size_t lookahead_count = 0;
    std::size_t weight = 0;  // estimate of the compiled program's size
    bool ignore_case = false;
};

expected<ParsedRegex, std::string> parse_regexp(std::u32string_view source, bool ignore_case);

// True when the node can match without consuming input.
bool can_match_empty(const RegexNode& node);

}  // namespace quorvane::urlpattern::detail
