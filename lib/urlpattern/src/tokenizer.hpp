// The pattern tokenizer: splits a pattern string into open/close braces,
// regexp groups, names, literal and escaped characters, modifiers and
// wildcards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include "expected.hpp"

namespace quorvane::urlpattern::detail {

enum class TokenType {
    open,            // "{"
    close,           // "}"
    regexp,          // "(...)": value is the text between the parentheses
    name,            // ":name": value is the name
    character,       // any other code point
    escaped_char,    // "\x": value is x
    other_modifier,  // "?" or "+"
    asterisk,        // "*"
    end,             // end of input
    invalid_char,    // lenient mode only: a code point that could not be tokenized
};

struct Token {
    TokenType type = TokenType::end;
    std::size_t index = 0;  // code point offset of the token in the input
    std::u32string value;
};

// Strict: a malformed name, escape or regexp group is an error.
// Lenient: it becomes an invalid-char token (used by the constructor string parser).
enum class TokenizePolicy { strict, lenient };

expected<std::vector<Token>, std::string> tokenize(std::u32string_view input, TokenizePolicy policy);

}  // namespace quorvane::urlpattern::detail
