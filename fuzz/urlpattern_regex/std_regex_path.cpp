// The URL pattern library's former regular expression path, kept for the
// differential fuzz target and the benchmark only: the generated ECMAScript
// "v"-mode source checked and rewritten into std::wregex's dialect, run by
// libstdc++'s breadth-first mode under a work bound. See the header.
#include "std_regex_path.hpp"

#include <algorithm>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if !defined(__GLIBCXX__)
#error "the former path ran on libstdc++'s std::regex: compile this file with -stdlib=libstdc++"
#endif

namespace quorvane::regex_reference {

// Compiles a pattern in one recursive descent that checks the syntax and writes the std::wregex
// source as it goes, then matches whole inputs against the result. Sequences, groups and
// quantifiers go straight to the output string, while a character class is first evaluated to a
// set of code points and written as one flat bracket expression. Parsing also yields a weight,
// used at match time to refuse costly inputs, and flags for captures whose empty match must read
// as undefined. A failed step returns nullopt through its callers and ends the translation, so
// counters are not unwound on failure. The caller owns the compiled object until it passes it to
// std_regex_free.
struct StdRegex {
    std::wregex regex;
    std::size_t weight = 0;
    // Entry i belongs to group i + 1, because group 0 of a match is the whole text.
    std::vector<bool> optional_captures;
};

namespace {

// Groups and character classes share this limit through one depth counter, which bounds the
// recursion of the parser.
inline constexpr std::size_t kMaxRegexNesting = 64;
inline constexpr std::size_t kMaxRegexWeight = 10'000;
// Bounds (input size + 1) * (weight + 1). With weight 99 each code point costs 100, so the longest
// accepted input is 499,999 code points.
inline constexpr std::size_t kMaxMatchWork = 50'000'000;

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 0x20 : c; }
// Group names: the library checks them against the identifier tables; here
// any name that is not plain punctuation passes (the fuzz target compares
// only what both paths accept).
bool is_valid_name_code_point(char32_t c, bool first) {
    return is_ascii_alpha(c) || c == U'$' || c == U'_' || c > 0x7F || (!first && is_ascii_digit(c));
}

struct TranslatedRegex {
    std::wstring source;
    std::size_t weight = 0;
    std::size_t capture_count = 0;
    std::vector<bool> optional_captures;  // captures under "?": empty means undefined
};

// Each code point must fit one wchar_t: literals are written with a plain cast, and capture
// offsets are counted in units of the text.
static_assert(sizeof(wchar_t) == 4, "matching in code point space needs a 32-bit wchar_t");

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Clamping keeps an oversized sum above the limits it is compared with; a wrapped sum could come
// out small and pass.
std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t saturating_mul(std::size_t a, std::size_t b) {
    // Dividing the maximum by a finds the overflow before it happens, and the test for a != 0
    // keeps that division valid.
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
    return a * b;
}

// A set of code points as sorted, disjoint, non-adjacent closed ranges.
class CodePointSet {
public:
    using Range = std::pair<char32_t, char32_t>;

    // Needs first <= last; class_operand rejects reversed ranges before it gets here.
    void add(char32_t first, char32_t last) {
        ranges_.emplace_back(first, last);
        normalize();
    }
    void add(const CodePointSet& other) {
        ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
        normalize();
    }
    // Collects the gaps between ranges, which works because normalize keeps them sorted and
    // merged. The digits 0x30-0x39 give 0-0x2F and 0x3A-0x10FFFF. An empty set gives the full
    // range, and a set that ends at kMaxCodePoint leaves next above it, so no tail is added.
    CodePointSet complement() const {
        CodePointSet out;
        char32_t next = 0;
        for (const auto& [first, last] : ranges_) {
            if (first > next) out.ranges_.emplace_back(next, first - 1);
            next = last + 1;
        }
        if (next <= kMaxCodePoint) out.ranges_.emplace_back(next, kMaxCodePoint);
        return out;
    }
    CodePointSet intersect(const CodePointSet& other) const {
        // De Morgan: what is in both sets is what is left after removing everything missing from
        // either one.
        return complement().united(other.complement()).complement();
    }
    CodePointSet subtract(const CodePointSet& other) const { return intersect(other.complement()); }
    CodePointSet united(const CodePointSet& other) const {
        CodePointSet out = *this;
        out.add(other);
        return out;
    }
    const std::vector<Range>& ranges() const { return ranges_; }

private:
    // Restores the class invariant after each insertion. The + 1 joins neighbours as well as
    // overlaps, so 0-4 and 5-9 become 0-9. The max is needed when a range lies inside the one
    // before it: 0-9 followed by 3-5 must still end at 9.
    void normalize() {
        std::sort(ranges_.begin(), ranges_.end());
        std::vector<Range> merged;
        for (const auto& r : ranges_) {
            if (!merged.empty() && r.first <= merged.back().second + 1) {
                merged.back().second = std::max(merged.back().second, r.second);
            } else {
                merged.push_back(r);
            }
        }
        ranges_ = std::move(merged);
    }

    std::vector<Range> ranges_;
};

CodePointSet digit_set() {
    CodePointSet s;
    s.add(U'0', U'9');
    return s;
}

CodePointSet word_set() {
    CodePointSet s;
    s.add(U'0', U'9');
    s.add(U'A', U'Z');
    s.add(U'_', U'_');
    s.add(U'a', U'z');
    return s;
}

CodePointSet space_set() {
    CodePointSet s;
    s.add(0x09, 0x0D);
    for (const char32_t c : {0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF}) s.add(c, c);
    s.add(0x2000, 0x200A);
    return s;
}

// The set that "." stands for, spelled out so that the match does not depend on how std::regex
// treats its own dot.
CodePointSet line_terminator_complement() {
    CodePointSet s;
    for (const char32_t c : {0x0A, 0x0D, 0x2028, 0x2029}) s.add(c, c);
    return s.complement();
}

bool is_syntax_character(char32_t c) {
    return std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
}
bool is_class_set_syntax_character(char32_t c) {
    return std::u32string_view(U"()[]{}/-\\|").find(c) != std::u32string_view::npos;
}
bool is_class_set_reserved_punctuator(char32_t c) {
    return std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos;
}
bool is_class_set_reserved_double_punctuator(char32_t c) {
    return std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos;
}

// Appends one code point as a literal of the std::regex dialect.
void emit_literal(std::wstring& out, char32_t c) {
    if (c == 0) {
        out += L"\\0";
    } else if (c < 0x80 && c > 0x20 && !is_ascii_digit(c) && !is_ascii_alpha(c)) {
        out += L'\\';
        out += static_cast<wchar_t>(c);
    } else {
        out += static_cast<wchar_t>(c);
    }
}

void emit_set(std::wstring& out, const CodePointSet& set, bool negated) {
    // The call below recurses once at most, because the complement of the empty set is the single
    // range 0-0x10FFFF.
    if (set.ranges().empty()) {
        // An empty class never matches; an empty negated class matches anything.
        emit_set(out, CodePointSet().complement(), !negated);
        return;
    }
    out += negated ? L"[^" : L"[";
    for (const auto& [first, last] : set.ranges()) {
        emit_literal(out, first);
        if (last != first) {
            out += L'-';
            emit_literal(out, last);
        }
    }
    out += L']';
}

class Translator {
public:
    // Keeps a view only, so the source must outlive the translator.
    explicit Translator(std::u32string_view source) : src_(source) {}

    std::optional<TranslatedRegex> run() {
        const auto weight = disjunction();
        if (!weight) return std::nullopt;
        // An alternative stops at '|', ')' or the end, and disjunction consumes each '|', so
        // anything left over here starts with an unmatched ')'.
        if (!at_end()) return std::nullopt;
        // Each alternative is limited on its own, but their sum is not: two alternatives of 6,000
        // add up to 12,001 and are refused here.
        if (*weight > kMaxRegexWeight) return std::nullopt;
        // Marking grows the vector only as far as the last marked group, so later groups still
        // need their false entries.
        optional_captures_.resize(captures_, false);
        return TranslatedRegex{std::move(out_), *weight, captures_, std::move(optional_captures_)};
    }

private:
    using Weight = std::optional<std::size_t>;

    bool at_end() const { return pos_ >= src_.size(); }
    // Returns 0 past the end, which a NUL in the pattern also yields. Callers that must tell the
    // two apart add at_end() or has().
    char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : 0; }
    bool has(std::size_t ahead) const { return pos_ + ahead < src_.size(); }
    bool starts_with(std::u32string_view s) const { return src_.substr(pos_).starts_with(s); }

    void fail(std::string_view what) { error_ = std::string(what); }
    Weight failed(std::string_view what) {
        fail(what);
        return std::nullopt;
    }

    // Adds the weights of the alternatives plus 1 for each '|', so "a|b|c" weighs 5.
    Weight disjunction() {
        Weight total = alternative();
        while (total && !at_end() && peek() == U'|') {
            ++pos_;
            out_ += L'|';
            const Weight next = alternative();
            if (!next) return std::nullopt;
            total = saturating_add(saturating_add(*total, *next), 1);
        }
        return total;
    }

    // Leaves the '|' or ')' that ends it for the caller to consume. An empty alternative is valid
    // and weighs 0.
    Weight alternative() {
        std::size_t total = 0;
        while (!at_end() && peek() != U'|' && peek() != U')') {
            const Weight w = term();
            if (!w) return std::nullopt;
            total = saturating_add(total, *w);
            if (total > kMaxRegexWeight) return failed("regular expression too complex");
        }
        return total;
    }

    // Expects the opening syntax to be consumed already and writes the given opener in its place.
    // The group adds 2 to its contents, so "(ab)" weighs 4.
    Weight group_body(std::wstring_view opener) {
        if (++depth_ > kMaxRegexNesting) return failed("groups nested too deeply");
        out_ += opener;
        const Weight inner = disjunction();
        if (!inner) return std::nullopt;
        if (at_end() || peek() != U')') return failed("missing ')'");
        ++pos_;
        out_ += L')';
        --depth_;
        return saturating_add(*inner, 2);
    }

    // Parses one assertion, or one atom with its quantifier. The order of the prefix tests
    // matters: "(?<=" and "(?<!" must come before "(?<", that before "(?", and that before a plain
    // "(", or the shorter prefix would take the longer form.
    Weight term() {
        const char32_t c = peek();
        // Anchors, word boundaries and lookaheads leave through no_quantifier, so "^*" or "(?=a)+"
        // is refused.
        if (c == U'^' || c == U'$') {
            ++pos_;
            out_ += static_cast<wchar_t>(c);
            return no_quantifier(1);
        }
        if (c == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
            pos_ += 2;
            out_ += src_[pos_ - 1] == U'b' ? L"\\b" : L"\\B";
            return no_quantifier(1);
        }
        if (starts_with(U"(?=") || starts_with(U"(?!")) {
            const bool negative = peek(2) == U'!';
            pos_ += 3;
            const Weight w = group_body(negative ? L"(?!" : L"(?=");
            if (!w) return std::nullopt;
            return no_quantifier(*w);
        }
        Weight atom;
        std::optional<std::size_t> capture;  // set when the atom is a capturing group
        if (starts_with(U"(?<=") || starts_with(U"(?<!")) {
            return failed("lookbehind assertions are not supported");
        } else if (starts_with(U"(?:")) {
            pos_ += 3;
            atom = group_body(L"(?:");
        } else if (starts_with(U"(?<")) {
            // A named group is written as a plain "(", as std::regex has no named groups; the name
            // is checked and then dropped.
            pos_ += 3;
            if (!group_name()) return std::nullopt;
            // The index is taken before the body is parsed, so an outer group gets a lower number
            // than the groups inside it, matching the left-to-right numbering of std::regex.
            capture = captures_++;
            atom = group_body(L"(");
        } else if (starts_with(U"(?")) {
            return failed("unsupported group syntax '(?'");
        } else if (c == U'(') {
            ++pos_;
            capture = captures_++;
            atom = group_body(L"(");
        } else if (c == U')') {
            return failed("unmatched ')'");
        } else if (c == U'[') {
            ++pos_;
            atom = character_class();
        } else if (c == U'.') {
            ++pos_;
            emit_set(out_, line_terminator_complement(), false);
            atom = 1;
        } else if (c == U'*' || c == U'+' || c == U'?' || c == U'{') {
            return failed("nothing to repeat");
        } else if (c == U'}' || c == U']') {
            return failed("lone quantifier bracket");
        } else if (c == U'\\') {
            ++pos_;
            atom = atom_escape();
        } else {
            ++pos_;
            emit_literal(out_, c);
            atom = 1;
        }
        if (!atom) return std::nullopt;
        return quantifier(*atom, capture);
    }

    Weight no_quantifier(std::size_t weight) {
        if (!at_end() && (peek() == U'*' || peek() == U'+' || peek() == U'?' || peek() == U'{')) {
            return failed("nothing to repeat");
        }
        return weight;
    }

    // Reads decimal digits, saturating far above any useful count.
    std::optional<std::size_t> read_number() {
        if (!is_ascii_digit(peek())) return std::nullopt;
        std::size_t n = 0;
        while (!at_end() && is_ascii_digit(peek())) {
            // Clamping at each digit keeps n from growing with the length of the number. A clamped
            // count is still far over the weight limit, so quantifier refuses it.
            n = std::min<std::size_t>(n * 10 + (peek() - U'0'), 1'000'000'000);
            ++pos_;
        }
        return n;
    }

    // Charges a counted repeat as if the atom were written out that many times, plus 2.
    // "(ab){2,5}" weighs 4 * 5 + 2 = 22. An open-ended "a{3,}" counts as 4 copies and weighs 6,
    // and "a{0}" still counts as one copy.
    Weight quantifier(std::size_t atom, std::optional<std::size_t> capture) {
        if (at_end()) return atom;
        const char32_t c = peek();
        std::size_t weight = atom;
        if (c == U'*' || c == U'+' || c == U'?') {
            // "?" and "{0,1}" are the two forms that mark the capture; "*" and other counts leave
            // it unmarked.
            if (c == U'?' && capture) mark_optional_capture(*capture);
            ++pos_;
            out_ += static_cast<wchar_t>(c);
            weight = saturating_add(atom, 2);
        } else if (c == U'{') {
            ++pos_;
            const auto min = read_number();
            if (!min) return failed("incomplete quantifier");
            std::optional<std::size_t> max = min;
            bool open_ended = false;
            if (peek() == U',') {
                ++pos_;
                max = read_number();
                open_ended = !max.has_value();
            }
            if (peek() != U'}') return failed("incomplete quantifier");
            ++pos_;
            if (max && *max < *min) return failed("numbers out of order in {} quantifier");
            if (capture && *min == 0 && max && *max == 1) mark_optional_capture(*capture);
            const std::size_t copies = open_ended ? saturating_add(*min, 1) : std::max<std::size_t>(*max, 1);
            weight = saturating_add(saturating_mul(atom, copies), 2);
            // Checked before the count is written, so a huge repeat never reaches std::regex,
            // which would have to build it.
            if (weight > kMaxRegexWeight) return failed("regular expression too complex");
            out_ += L'{' + std::to_wstring(*min);
            if (open_ended) {
                out_ += L',';
            } else if (*max != *min) {
                out_ += L',' + std::to_wstring(*max);
            }
            out_ += L'}';
        } else {
            return atom;
        }
        // A lazy suffix changes which match is preferred, not the size of the expression, so it
        // adds no weight.
        if (peek() == U'?' && !at_end()) {
            ++pos_;
            out_ += L'?';
        }
        return weight;
    }

    // ECMAScript refuses an empty iteration of a quantifier with minimum 0, so
    // "(x)?" leaves the group undefined where std::regex would report an
    // empty capture.
    void mark_optional_capture(std::size_t index) {
        if (optional_captures_.size() <= index) optional_captures_.resize(index + 1, false);
        optional_captures_[index] = true;
    }

    // Consumes the name and its closing '>'. An empty name tells the check that this is the first
    // code point, where a digit is refused. Names must be unique in the whole pattern, so
    // "(?<y>a)|(?<y>b)" is refused too.
    bool group_name() {
        std::u32string name;
        while (!at_end() && peek() != U'>') {
            const char32_t c = peek();
            if (!is_valid_name_code_point(c, name.empty())) {
                fail("invalid capture group name");
                return false;
            }
            name.push_back(c);
            ++pos_;
        }
        if (at_end() || name.empty()) {
            fail("invalid capture group name");
            return false;
        }
        ++pos_;
        if (!names_.insert(name).second) {
            fail("duplicate capture group name");
            return false;
        }
        return true;
    }

    Weight atom_escape() {
        if (at_end()) return failed("\\ at end of pattern");
        const char32_t c = peek();
        if (auto set = class_escape(c)) {
            ++pos_;
            emit_set(out_, set->first, set->second);
            return 1;
        }
        if (c == U'p' || c == U'P') return failed("Unicode property escapes are not supported");
        // The digit 0 is missing from this range because "\0" is a character escape, handled
        // below.
        if (c == U'k' || (c >= U'1' && c <= U'9')) return failed("back-references are not supported");
        const auto cp = character_escape(EscapeContext::atom);
        if (!cp) return std::nullopt;
        emit_literal(out_, *cp);
        return 1;
    }

    // \d \D \w \W \s \S as (set, negated).
    static std::optional<std::pair<CodePointSet, bool>> class_escape(char32_t c) {
        switch (c) {
            case U'd':
                return std::pair{digit_set(), false};
            case U'D':
                return std::pair{digit_set(), true};
            case U'w':
                return std::pair{word_set(), false};
            case U'W':
                return std::pair{word_set(), true};
            case U's':
                return std::pair{space_set(), false};
            case U'S':
                return std::pair{space_set(), true};
            default:
                return std::nullopt;
        }
    }

    enum class EscapeContext { atom, class_set };

    // Needs exactly the given number of digits. On failure pos_ may have moved past some of them,
    // so the caller must either fail or restore it.
    std::optional<unsigned> read_hex(std::size_t digits) {
        unsigned value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char32_t h = peek();
            if (at_end() || !is_ascii_hex_digit(h)) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(is_ascii_digit(h) ? h - U'0' : ascii_lower(h) - U'a' + 10);
            ++pos_;
        }
        return value;
    }

    // A CharacterEscape after the backslash (already consumed).
    std::optional<char32_t> character_escape(EscapeContext context) {
        // Callers check for the end first; otherwise the increment below would step past the
        // source.
        const char32_t c = peek();
        ++pos_;
        switch (c) {
            case U'f':
                return 0x0C;
            case U'n':
                return 0x0A;
            case U'r':
                return 0x0D;
            case U't':
                return 0x09;
            case U'v':
                return 0x0B;
            case U'c':
                if (is_ascii_alpha(peek()) && !at_end()) {
                    const char32_t letter = peek();
                    ++pos_;
                    // The low five bits give the control code for either case: 'J' is 74 and 'j'
                    // is 106, and both leave 10, a line feed.
                    return letter % 32;
                }
                fail("invalid control escape");
                return std::nullopt;
            case U'0':
                // "\0" followed by another digit, as in "\01", drops out of the switch and is
                // refused as an invalid escape.
                if (is_ascii_digit(peek()) && !at_end()) break;
                return 0;
            case U'x':
                if (const auto v = read_hex(2)) return *v;
                fail("invalid hexadecimal escape");
                return std::nullopt;
            case U'u':
                return unicode_escape();
            default:
                if (is_syntax_character(c) || c == U'/') return c;
                // These escapes are valid inside a class only: "[\-]" is accepted, while "\-"
                // outside one fails.
                if (context == EscapeContext::class_set && is_class_set_reserved_punctuator(c)) return c;
        }
        fail("invalid escape");
        return std::nullopt;
    }

    std::optional<char32_t> unicode_escape() {
        if (peek() == U'{' && !at_end()) {
            ++pos_;
            std::uint32_t value = 0;
            std::size_t digits = 0;
            while (!at_end() && is_ascii_hex_digit(peek())) {
                const char32_t h = peek();
                value = value * 16 + static_cast<unsigned>(is_ascii_digit(h) ? h - U'0' : ascii_lower(h) - U'a' + 10);
                // Stopping here keeps value from overflowing on a long run of digits; the test
                // after the loop then reports the failure.
                if (value > kMaxCodePoint) break;
                ++digits;
                ++pos_;
            }
            if (digits == 0 || value > kMaxCodePoint || peek() != U'}' || at_end()) {
                fail("invalid Unicode escape");
                return std::nullopt;
            }
            ++pos_;
            return value;
        }
        const auto lead = read_hex(4);
        if (!lead) {
            fail("invalid Unicode escape");
            return std::nullopt;
        }
        if (*lead >= 0xD800 && *lead <= 0xDBFF && starts_with(U"\\u")) {
            const std::size_t saved = pos_;
            pos_ += 2;
            const auto trail = read_hex(4);
            if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
                return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
            }
            // No trail surrogate followed, so the second escape is put back to be parsed by itself
            // and the lone lead is returned.
            pos_ = saved;
        }
        return *lead;
    }

    // ---- character classes ("v" mode) ----

    // After '['.
    Weight character_class() {
        bool negated = false;
        if (peek() == U'^' && !at_end()) {
            negated = true;
            ++pos_;
        }
        const auto set = class_contents();
        if (!set) return std::nullopt;
        emit_set(out_, *set, negated);
        return 1;
    }

    // Contents up to and including the closing ']'.
    std::optional<CodePointSet> class_contents() {
        if (++depth_ > kMaxRegexNesting) {
            fail("character classes nested too deeply");
            return std::nullopt;
        }
        CodePointSet result;
        // A class uses one kind of operation. The mode stays unknown after the first operand, so
        // "[a--b]" may still become a subtraction, while "[ab--c]" is already a union and fails.
        // Repeated operators apply from left to right: "[\w--\d--_]" leaves only the letters.
        enum class Mode { unknown, union_of, intersection, subtraction } mode = Mode::unknown;
        bool first = true;
        for (;;) {
            if (at_end()) {
                fail("missing ']'");
                return std::nullopt;
            }
            if (peek() == U']') {
                ++pos_;
                break;
            }
            Mode op = Mode::union_of;
            if (starts_with(U"&&")) {
                op = Mode::intersection;
            } else if (starts_with(U"--")) {
                op = Mode::subtraction;
            }
            if (op != Mode::union_of) {
                // first is still true when the class opens with an operator, which then has no
                // left operand.
                if (first || (mode != Mode::unknown && mode != op)) {
                    fail("invalid set operation in character class");
                    return std::nullopt;
                }
                pos_ += 2;
                // Refuses a third '&', as in "[a&&&b]".
                if (op == Mode::intersection && peek() == U'&') {
                    fail("invalid set operation in character class");
                    return std::nullopt;
                }
                mode = op;
                // No range may follow an operator; "[\w--a-z]" fails, and the range has to be
                // nested as "[\w--[a-z]]".
                const auto operand = class_operand(false);
                if (!operand) return std::nullopt;
                result = op == Mode::intersection ? result.intersect(*operand) : result.subtract(*operand);
                continue;
            }
            if (mode == Mode::intersection || mode == Mode::subtraction) {
                fail("invalid set operation in character class");
                return std::nullopt;
            }
            if (!first) mode = Mode::union_of;
            const auto operand = class_operand(true);
            if (!operand) return std::nullopt;
            result.add(*operand);
            first = false;
        }
        --depth_;
        return result;
    }

    // One ClassSetOperand, or (when allowed) a ClassSetRange.
    std::optional<CodePointSet> class_operand(bool allow_range) {
        if (at_end()) {
            fail("missing ']'");
            return std::nullopt;
        }
        const char32_t c = peek();
        if (c == U'[') {
            ++pos_;
            bool negated = false;
            if (peek() == U'^' && !at_end()) {
                negated = true;
                ++pos_;
            }
            auto inner = class_contents();
            if (!inner) return std::nullopt;
            return negated ? inner->complement() : *inner;
        }
        if (c == U'\\') {
            if (auto set = class_escape(peek(1))) {
                pos_ += 2;
                // Negation is resolved here, not passed on as a flag, because the result may still
                // be combined with other operands.
                return set->second ? set->first.complement() : set->first;
            }
            if (peek(1) == U'p' || peek(1) == U'P') {
                fail("Unicode property escapes are not supported");
                return std::nullopt;
            }
            if (peek(1) == U'q') {
                fail("string literals in character classes are not supported");
                return std::nullopt;
            }
        }
        const auto low = class_set_character();
        if (!low) return std::nullopt;
        CodePointSet set;
        // A '-' followed by another '-' is left for class_contents to read as subtraction, and
        // has(1) rules out a '-' at the very end of the source.
        if (allow_range && peek() == U'-' && peek(1) != U'-' && has(1)) {
            ++pos_;
            const auto high = class_set_character();
            if (!high) return std::nullopt;
            if (*high < *low) {
                fail("range out of order in character class");
                return std::nullopt;
            }
            set.add(*low, *high);
            return set;
        }
        set.add(*low, *low);
        return set;
    }

    std::optional<char32_t> class_set_character() {
        if (at_end()) {
            fail("missing ']'");
            return std::nullopt;
        }
        const char32_t c = peek();
        if (c == U'\\') {
            ++pos_;
            if (at_end()) {
                fail("\\ at end of pattern");
                return std::nullopt;
            }
            // Inside a class "\b" is a backspace; outside one, term reads it as a word boundary.
            if (peek() == U'b') {
                ++pos_;
                return 0x08;
            }
            return character_escape(EscapeContext::class_set);
        }
        if (is_class_set_reserved_double_punctuator(c) && peek(1) == c && has(1)) {
            fail("invalid set operation in character class");
            return std::nullopt;
        }
        // The hyphen is among these characters, so a literal one must be escaped, as in "[a\-z]".
        if (is_class_set_syntax_character(c)) {
            fail("invalid character in character class");
            return std::nullopt;
        }
        ++pos_;
        return c;
    }

    std::u32string_view src_;
    std::size_t pos_ = 0;
    // Open groups and classes around the current position.
    std::size_t depth_ = 0;
    // Captures opened so far, which is also the index of the next one.
    std::size_t captures_ = 0;
    std::set<std::u32string> names_;
    std::vector<bool> optional_captures_;
    std::wstring out_;
    std::string error_;
};

}  // namespace

StdRegex* std_regex_compile(const char32_t* source, std::size_t size, bool ignore_case) {
    auto translated = Translator(std::u32string_view(source, size)).run();
    if (!translated) return nullptr;
    // The polynomial mode does not support back-references, which the translator has already
    // refused.
    auto flags = std::regex_constants::ECMAScript | std::regex_constants::__polynomial;
    if (ignore_case) flags |= std::regex_constants::icase;
    auto compiled = std::make_unique<StdRegex>();
    compiled->weight = translated->weight;
    compiled->optional_captures = std::move(translated->optional_captures);
    // A failure here returns nullptr just as a rejected pattern does, and the unique_ptr frees the
    // half-built object.
    try {
        // The locale has to be set before assign, because imbue discards any compiled expression.
        // The classic locale keeps case folding independent of the global one.
        compiled->regex.imbue(std::locale::classic());
        compiled->regex.assign(translated->source, flags);
    } catch (const std::regex_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return compiled.release();
}

void std_regex_free(StdRegex* regex) { delete regex; }

// Reports a match of the whole input, with each group as a start and end offset in code points, or
// -1 for both when undefined. On no match or refusal, captures and capture_count are left
// untouched.
int std_regex_exec(const StdRegex* regex, const char32_t* input, std::size_t size, long* captures, std::size_t capacity,
                   std::size_t* capture_count) {
    // The + 1 on each factor keeps the product above zero, so an empty input or a pattern of
    // weight 0 still has a cost.
    const std::size_t work = saturating_mul(size + 1, regex->weight + 1);
    if (work > kMaxMatchWork) return kStdRegexRefusedInput;
    // The match results hold iterators into this string, so it must stay alive until the offsets
    // are computed.
    const std::wstring text(input, input + size);
    std::wsmatch match;
    try {
        if (!std::regex_match(text, match, regex->regex)) return kStdRegexNoMatch;
    } catch (const std::regex_error&) {
        return kStdRegexRefusedInput;
    }
    *capture_count = match.size() - 1;
    // At most capacity groups are written, while capture_count reports them all, so a caller can
    // tell when its array was too small.
    for (std::size_t i = 1; i < match.size() && i <= capacity; ++i) {
        // On the input "y", "(x*)?y" matches group 1 as empty and reports -1, -1, while "(x*)y"
        // reports 0, 0 because its group is not marked optional.
        const bool empty_optional = i - 1 < regex->optional_captures.size() && regex->optional_captures[i - 1] &&
                                    match[i].first == match[i].second;
        const bool defined = match[i].matched && !empty_optional;
        captures[2 * (i - 1)] = defined ? match[i].first - text.begin() : -1;
        captures[2 * (i - 1) + 1] = defined ? match[i].second - text.begin() : -1;
    }
    return kStdRegexMatch;
}

}  // namespace quorvane::regex_reference
