/*
 * Walks a JSON text once from start to end and tells only whether it is well formed, keeping no
 * values. A Checker holds a position in the text and a stack of open brackets; check() loops over
 * what may come next and hands strings, words and numbers to small readers. Each reader starts at
 * the current position, moves it past what it accepts and returns false at the first error, which
 * ends the whole check.
 */
#include "page/json_check.hpp"

#include <locale.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvane/text/utf8.hpp"

namespace quorvane {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Good for one check: the position is never reset, and text_ is only a view, so the text must
// outlive the object.
class Checker {
public:
    explicit Checker(std::string_view text) : text_(text), at_(json_text_start(text)) {}

    // Nesting is kept in open_ and not in recursion, so deeply nested brackets cannot use up the
    // call stack. For `{"a":[1]}` the steps are Value (opens the object), Key, Value (opens the
    // array), Value (reads 1), then After three times: it closes the array, closes the object and
    // finds the end.
    bool check() {
        enum class Want { Value, Key, After };
        Want want = Want::Value;
        skip_space();
        for (;;) {
            switch (want) {
                case Want::Value: {
                    const char c = peek();
                    if (c == '{' || c == '[') {
                        ++at_;
                        open_.push_back(c == '{');
                        skip_space();
                        // Only here, straight after the opening bracket, may it close without an
                        // element. After a comma a key or value is required, so `[1,]` fails.
                        if (peek() == (c == '{' ? '}' : ']')) {
                            ++at_;
                            open_.pop_back();
                            want = Want::After;
                        } else {
                            want = c == '{' ? Want::Key : Want::Value;
                        }
                        continue;
                    }
                    // Whatever starts like no other value goes to number(), which refuses it. The
                    // end of the text does too, so an empty text is not JSON.
                    const bool read = c == '"'   ? string()
                                      : c == 't' ? word("true")
                                      : c == 'f' ? word("false")
                                      : c == 'n' ? word("null")
                                                 : number();
                    if (!read) return false;
                    want = Want::After;
                    continue;
                }
                case Want::Key:
                    if (peek() != '"' || !string()) return false;
                    skip_space();
                    if (peek() != ':') return false;
                    ++at_;
                    skip_space();
                    want = Want::Value;
                    continue;
                case Want::After:
                    skip_space();
                    // With no bracket open the single top-level value is complete, and only the
                    // end of the text may follow: `1 2` fails here.
                    if (open_.empty()) return at_ == text_.size();
                    if (peek() == ',') {
                        ++at_;
                        skip_space();
                        want = open_.back() ? Want::Key : Want::Value;
                        continue;
                    }
                    if (peek() != (open_.back() ? '}' : ']')) return false;
                    ++at_;
                    open_.pop_back();
                    continue;
            }
        }
    }

private:
    // The byte here; NUL past the end, which no rule accepts either.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }

    bool word(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }

    // "\uXXXX" here, its value in `code_unit`.
    bool escaped_unit(unsigned& code_unit) {
        if (!word("\\u")) return false;
        code_unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(peek());
            if (digit < 0) return false;
            code_unit = code_unit * 16 + static_cast<unsigned>(digit);
            ++at_;
        }
        return true;
    }

    bool string() {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ >= text_.size()) return false;
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t length = text::decode_utf8_at(text_, at_).length;
                if (length == 0) return false;
                at_ += length;
                continue;
            }
            if (c != '\\') {
                ++at_;
                continue;
            }
            // The length is tested first so that a backslash ending the text is not read past;
            // escaped_unit then refuses it.
            if (at_ + 1 < text_.size() &&
                std::string_view("\"\\/bfnrt").find(text_[at_ + 1]) != std::string_view::npos) {
                at_ += 2;
                continue;
            }
            unsigned unit = 0;
            if (!escaped_unit(unit)) return false;
            if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                unsigned low = 0;
                if (!escaped_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            }
        }
    }

    bool digits() {
        if (!is_digit(peek())) return false;
        while (is_digit(peek())) ++at_;
        return true;
    }

    // A leading zero ends the integer part, so `01` is read as 0 and check() then refuses the 1
    // left over.
    bool number() {
        const std::size_t start = at_;
        if (peek() == '-') ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        bool integer = true;
        if (peek() == '.') {
            ++at_;
            if (!digits()) return false;
            integer = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!digits()) return false;
            integer = false;
        }
        // The reader keeps an integer of up to 64 bits as it is and reads any
        // other number as a double, refusing one too large for it.
        if (integer && at_ - start <= 19) return true;
        // The "C" locale keeps the point as decimal separator whatever locale the program sets; it
        // is made once and kept. The token is copied because strtod_l needs a terminating NUL,
        // which a view does not promise.
        static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        const std::string token(text_.substr(start, at_ - start));
        // `1e400` becomes infinity and is refused.
        return std::isfinite(strtod_l(token.c_str(), nullptr, c_numbers));
    }

    std::string_view text_;
    std::size_t at_;
    std::vector<bool> open_;  // per open bracket: true for an object
};

}  // namespace

std::size_t json_text_start(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

bool is_json_text(std::string_view text) { return Checker(text).check(); }

}  // namespace quorvane
