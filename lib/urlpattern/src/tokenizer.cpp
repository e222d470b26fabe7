/*
 * Splits a pattern, held as code points, into a flat token list closed by an end token. run()
 * looks at the code point at index and either emits a short token itself or hands over to
 * read_name() or read_regexp(). Two cursors do the work: index marks the start of the current
 * token and moves in add_token(), while next_index may run ahead and is set again from index for
 * the next token. Malformed text goes through tokenizing_error(), which either stops the run or
 * emits an invalid_char token and lets it go on.
 */
#include "tokenizer.hpp"

#include "unicode.hpp"

namespace quorvane::urlpattern::detail {
namespace {

struct Tokenizer {
    std::u32string_view input;
    TokenizePolicy policy;
    std::vector<Token> tokens;
    std::size_t index = 0;       // start of the token being read
    std::size_t next_index = 0;  // position after the last code point read
    char32_t code_point = 0;
    std::string error;

    // Reads without a bounds check, so a caller first makes sure that next_index is below
    // input.size().
    void get_next_code_point() { code_point = input[next_index++]; }

    void seek_and_get_next_code_point(std::size_t at) {
        next_index = at;
        get_next_code_point();
    }

    // Stores the old index as the token's position before moving index to next_position, where
    // run() resumes. For the escape "\:" at offset 0 the value starts at 1 with length 1, yet the
    // token's position is 0.
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        tokens.push_back(Token{type, index, std::u32string(input.substr(value_position, value_length))});
        index = next_position;
    }

    void add_token_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }

    void add_token_default_position_and_length(TokenType type) { add_token_default_length(type, next_index, index); }

    // Answers false when tokenizing must stop (strict policy).
    bool tokenizing_error(std::size_t next_position, std::size_t value_position, const char* what) {
        // Under the strict policy no token is added, and the false result travels through run() to
        // tokenize(), which returns the error text.
        if (policy == TokenizePolicy::strict) {
            error = std::string("invalid pattern: ") + what + " at " + std::to_string(value_position);
            return false;
        }
        add_token_default_length(TokenType::invalid_char, next_position, value_position);
        return true;
    }

    bool read_name() {
        std::size_t name_position = next_index;
        const std::size_t name_start = name_position;
        while (name_position < input.size()) {
            seek_and_get_next_code_point(name_position);
            // The rejected code point has been read but not consumed: name_position stays on it
            // and the next token starts there. For ":id/" the name is "id" and "/" is tokenized
            // afresh.
            if (!is_valid_name_code_point(code_point, name_position == name_start)) break;
            name_position = next_index;
        }
        if (name_position <= name_start) return tokenizing_error(name_start, index, "missing group name after ':'");
        add_token_default_length(TokenType::name, name_position, name_start);
        return true;
    }

    // Scans to the parenthesis that closes the group; depth starts at 1 for the one run() has
    // already read. Failures pass start as the next position, so in lenient mode just the "("
    // becomes invalid_char and what follows is tokenized again as ordinary pattern text.
    bool read_regexp() {
        std::size_t depth = 1;
        std::size_t position = next_index;
        const std::size_t start = position;
        const char* failure = nullptr;
        while (position < input.size()) {
            seek_and_get_next_code_point(position);
            if (code_point > 0x7F) {
                failure = "non-ASCII code point in regexp group";
                break;
            }
            if (position == start && code_point == U'?') {
                failure = "regexp group must not start with '?'";
                break;
            }
            if (code_point == U'\\') {
                if (position == input.size() - 1) {
                    failure = "incomplete escape in regexp group";
                    break;
                }
                get_next_code_point();
                if (code_point > 0x7F) {
                    failure = "non-ASCII code point in regexp group";
                    break;
                }
                // Backslash and escaped code point are skipped as a pair, so "\)" does not close
                // the group and "\(" does not raise depth.
                position = next_index;
                continue;
            }
            if (code_point == U')') {
                if (--depth == 0) {
                    position = next_index;
                    break;
                }
            } else if (code_point == U'(') {
                ++depth;
                if (position == input.size() - 1) {
                    failure = "unbalanced '(' in regexp group";
                    break;
                }
                const std::size_t temporary_position = next_index;
                get_next_code_point();
                if (code_point != U'?') {
                    failure = "nested capturing group in regexp group (use '(?:')";
                    break;
                }
                // Rewinds after the peek so that the loop reads the "?" itself; the rule against a
                // leading "?" does not fire then, because position is past start.
                next_index = temporary_position;
            }
            position = next_index;
        }
        if (failure != nullptr) return tokenizing_error(start, index, failure);
        if (depth != 0) return tokenizing_error(start, index, "unbalanced '(' in regexp group");
        // position is just past the closing parenthesis, hence the minus 1: "(abc)" gives start 1,
        // position 5 and length 3, while "()" gives 0.
        const std::size_t length = position - start - 1;
        if (length == 0) return tokenizing_error(start, index, "empty regexp group");
        add_token(TokenType::regexp, position, start, length);
        return true;
    }

    bool run() {
        while (index < input.size()) {
            seek_and_get_next_code_point(index);
            switch (code_point) {
                case U'*':
                    add_token_default_position_and_length(TokenType::asterisk);
                    continue;
                case U'+':
                case U'?':
                    add_token_default_position_and_length(TokenType::other_modifier);
                    continue;
                case U'\\': {
                    if (index == input.size() - 1) {
                        if (!tokenizing_error(next_index, index, "trailing '\\'")) return false;
                        continue;
                    }
                    const std::size_t escaped_index = next_index;
                    get_next_code_point();
                    add_token_default_length(TokenType::escaped_char, next_index, escaped_index);
                    continue;
                }
                case U'{':
                    add_token_default_position_and_length(TokenType::open);
                    continue;
                case U'}':
                    add_token_default_position_and_length(TokenType::close);
                    continue;
                case U':':
                    if (!read_name()) return false;
                    continue;
                case U'(':
                    if (!read_regexp()) return false;
                    continue;
                default:
                    add_token_default_position_and_length(TokenType::character);
            }
        }
        add_token_default_length(TokenType::end, index, index);
        return true;
    }
};

}  // namespace

expected<std::vector<Token>, std::string> tokenize(std::u32string_view input, TokenizePolicy policy) {
    Tokenizer tokenizer{input, policy, {}, 0, 0, 0, {}};
    if (!tokenizer.run()) return unexpected(std::move(tokenizer.error));
    // A member of a local object is not moved implicitly on return, so std::move is what avoids
    // copying the vector.
    return std::move(tokenizer.tokens);
}

}  // namespace quorvane::urlpattern::detail
