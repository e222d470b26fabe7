#include "regex_syntax.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "case_folding.hpp"
#include "unicode.hpp"

namespace quorvane::urlpattern::detail {
namespace {

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t saturating_mul(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
    return a * b;
}

CodePointSet digit_set() { return CodePointSet::of(U'0', U'9'); }

CodePointSet word_set() { return CodePointSet({{U'0', U'9'}, {U'A', U'Z'}, {U'_', U'_'}, {U'a', U'z'}}); }

CodePointSet space_set() {
    std::vector<CodePointSet::Range> ranges = {{0x09, 0x0D}, {0x2000, 0x200A}};
    for (const char32_t c : {0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF}) {
        ranges.emplace_back(c, c);
    }
    return CodePointSet(std::move(ranges));
}

CodePointSet line_terminators() { return CodePointSet({{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}}); }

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

RegexNode node_of(RegexNode::Kind kind) {
    RegexNode node;
    node.kind = kind;
    return node;
}

RegexNode set_node(CodePointSet set) {
    RegexNode node = node_of(RegexNode::Kind::set);
    node.set = std::move(set);
    return node;
}

RegexNode wrap(RegexNode::Kind kind, RegexNode child) {
    RegexNode node = node_of(kind);
    node.children.push_back(std::move(child));
    return node;
}

// A parsed piece and its weight (the estimated size of its program).
struct Piece {
    RegexNode node;
    std::size_t weight = 0;
};

class Parser {
public:
    Parser(std::u32string_view source, bool ignore_case) : src_(source), ignore_case_(ignore_case) {
        if (ignore_case_) fixed_points_ = case_fold_fixed_points();
    }

    expected<ParsedRegex, std::string> run() {
        auto parsed = disjunction();
        if (!parsed) return unexpected(error_);
        if (!at_end()) return fail("unmatched ')'");
        if (parsed->weight > kMaxRegexWeight) return fail("regular expression too complex");
        return ParsedRegex{std::move(parsed->node), captures_, lookaheads_, parsed->weight, ignore_case_};
    }

private:
    using Parsed = std::optional<Piece>;

    bool at_end() const { return pos_ >= src_.size(); }
    char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : 0; }
    bool has(std::size_t ahead) const { return pos_ + ahead < src_.size(); }
    bool starts_with(std::u32string_view s) const { return src_.substr(pos_).starts_with(s); }

    unexpected<std::string> fail(std::string_view what) {
        error_ = "invalid regular expression /" + encode_utf8(src_) + "/: " + std::string(what);
        return unexpected(error_);
    }
    std::nullopt_t failed(std::string_view what) {
        fail(what);
        return std::nullopt;
    }

    // A set as the matcher compares it: folded when case is ignored.
    CodePointSet leaf(const CodePointSet& set) const { return ignore_case_ ? fold_set(set) : set; }
    CodePointSet single(char32_t c) const {
        const char32_t folded = ignore_case_ ? simple_case_fold(c) : c;
        return CodePointSet::of(folded, folded);
    }
    CodePointSet complement(const CodePointSet& set) const {
        return ignore_case_ ? fixed_points_.subtract(set) : set.complement();
    }

    Parsed disjunction() {
        Parsed first = alternative();
        if (!first || at_end() || peek() != U'|') return first;
        Piece out{node_of(RegexNode::Kind::alternation), first->weight};
        out.node.children.push_back(std::move(first->node));
        while (!at_end() && peek() == U'|') {
            ++pos_;
            Parsed next = alternative();
            if (!next) return std::nullopt;
            out.weight = saturating_add(saturating_add(out.weight, next->weight), 1);
            out.node.children.push_back(std::move(next->node));
        }
        return out;
    }

    Parsed alternative() {
        Piece out{node_of(RegexNode::Kind::sequence), 0};
        while (!at_end() && peek() != U'|' && peek() != U')') {
            Parsed t = term();
            if (!t) return std::nullopt;
            out.weight = saturating_add(out.weight, t->weight);
            if (out.weight > kMaxRegexWeight) return failed("regular expression too complex");
            out.node.children.push_back(std::move(t->node));
        }
        if (out.node.children.size() == 1) return Piece{std::move(out.node.children.front()), out.weight};
        if (out.node.children.empty()) out.node.kind = RegexNode::Kind::empty;
        return out;
    }

    // The rest of a group after its opener, up to and including ')'.
    Parsed group_body() {
        if (++depth_ > kMaxRegexNesting) return failed("groups nested too deeply");
        Parsed inner = disjunction();
        if (!inner) return std::nullopt;
        if (at_end() || peek() != U')') return failed("missing ')'");
        ++pos_;
        --depth_;
        inner->weight = saturating_add(inner->weight, 2);
        return inner;
    }

    Parsed term() {
        const char32_t c = peek();
        if (c == U'^' || c == U'$') {
            ++pos_;
            return no_quantifier(Piece{node_of(c == U'^' ? RegexNode::Kind::start : RegexNode::Kind::end), 1});
        }
        if (c == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
            RegexNode node = node_of(RegexNode::Kind::word_boundary);
            node.negated = peek(1) == U'B';
            pos_ += 2;
            return no_quantifier(Piece{std::move(node), 1});
        }
        if (starts_with(U"(?=") || starts_with(U"(?!")) {
            const bool negative = peek(2) == U'!';
            pos_ += 3;
            ++lookahead_depth_;
            Parsed body = group_body();
            --lookahead_depth_;
            if (!body) return std::nullopt;
            RegexNode node = wrap(RegexNode::Kind::lookahead, std::move(body->node));
            node.negated = negative;
            node.index = lookaheads_++;
            return no_quantifier(Piece{std::move(node), body->weight});
        }
        Parsed atom;
        if (starts_with(U"(?<=") || starts_with(U"(?<!")) {
            return failed("lookbehind assertions are not supported");
        } else if (starts_with(U"(?:")) {
            pos_ += 3;
            atom = group_body();
        } else if (starts_with(U"(?<")) {
            pos_ += 3;
            if (!group_name()) return std::nullopt;
            atom = capture_group();
        } else if (starts_with(U"(?")) {
            return failed("unsupported group syntax '(?'");
        } else if (c == U'(') {
            ++pos_;
            atom = capture_group();
        } else if (c == U')') {
            return failed("unmatched ')'");
        } else if (c == U'[') {
            ++pos_;
            atom = character_class();
        } else if (c == U'.') {
            ++pos_;
            atom = Piece{set_node(complement(leaf(line_terminators()))), 1};
        } else if (c == U'*' || c == U'+' || c == U'?' || c == U'{') {
            return failed("nothing to repeat");
        } else if (c == U'}' || c == U']') {
            return failed("lone quantifier bracket");
        } else if (c == U'\\') {
            ++pos_;
            atom = atom_escape();
        } else {
            ++pos_;
            atom = Piece{set_node(single(c)), 1};
        }
        if (!atom) return std::nullopt;
        return quantifier(std::move(*atom));
    }

    Parsed capture_group() {
        if (lookahead_depth_ > 0) return failed("capture groups inside lookahead assertions are not supported");
        const std::size_t index = captures_++;
        Parsed body = group_body();
        if (!body) return std::nullopt;
        RegexNode node = wrap(RegexNode::Kind::capture, std::move(body->node));
        node.index = index;
        return Piece{std::move(node), body->weight};
    }

    Parsed no_quantifier(Piece piece) {
        if (!at_end() && (peek() == U'*' || peek() == U'+' || peek() == U'?' || peek() == U'{')) {
            return failed("nothing to repeat");
        }
        return piece;
    }

    // Reads decimal digits, saturating far above any useful count.
    std::optional<std::size_t> read_number() {
        if (!is_ascii_digit(peek())) return std::nullopt;
        std::size_t n = 0;
        while (!at_end() && is_ascii_digit(peek())) {
            n = std::min<std::size_t>(n * 10 + (peek() - U'0'), 1'000'000'000);
            ++pos_;
        }
        return n;
    }

    Parsed quantifier(Piece atom) {
        if (at_end()) return atom;
        const char32_t c = peek();
        std::size_t min = 0;
        std::optional<std::size_t> max;
        std::size_t weight = 0;
        if (c == U'*' || c == U'+' || c == U'?') {
            ++pos_;
            min = c == U'+' ? 1 : 0;
            if (c == U'?') max = 1;
            weight = saturating_add(atom.weight, 2);
        } else if (c == U'{') {
            ++pos_;
            const auto low = read_number();
            if (!low) return failed("incomplete quantifier");
            min = *low;
            max = low;
            if (peek() == U',') {
                ++pos_;
                max = read_number();
            }
            if (peek() != U'}') return failed("incomplete quantifier");
            ++pos_;
            if (max && *max < min) return failed("numbers out of order in {} quantifier");
            const std::size_t copies = max ? std::max<std::size_t>(*max, 1) : saturating_add(min, 1);
            weight = saturating_add(saturating_mul(atom.weight, copies), 2);
            if (weight > kMaxRegexWeight) return failed("regular expression too complex");
        } else {
            return atom;
        }
        RegexNode node = wrap(RegexNode::Kind::repeat, std::move(atom.node));
        node.min = min;
        node.max = max;
        if (peek() == U'?' && !at_end()) {
            ++pos_;
            node.greedy = false;
        }
        return Piece{std::move(node), weight};
    }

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

    Parsed atom_escape() {
        if (at_end()) return failed("\\ at end of pattern");
        const char32_t c = peek();
        if (auto set = class_escape(c)) {
            ++pos_;
            return Piece{set_node(std::move(*set)), 1};
        }
        if (c == U'p' || c == U'P') return failed("Unicode property escapes are not supported");
        if (c == U'k' || (c >= U'1' && c <= U'9')) return failed("back-references are not supported");
        const auto cp = character_escape(EscapeContext::atom);
        if (!cp) return std::nullopt;
        return Piece{set_node(single(*cp)), 1};
    }

    // \d \D \w \W \s \S.
    std::optional<CodePointSet> class_escape(char32_t c) const {
        switch (c) {
            case U'd':
                return leaf(digit_set());
            case U'D':
                return complement(leaf(digit_set()));
            case U'w':
                return leaf(word_set());
            case U'W':
                return complement(leaf(word_set()));
            case U's':
                return leaf(space_set());
            case U'S':
                return complement(leaf(space_set()));
            default:
                return std::nullopt;
        }
    }

    enum class EscapeContext { atom, class_set };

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
                    return letter % 32;
                }
                fail("invalid control escape");
                return std::nullopt;
            case U'0':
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
            pos_ = saved;
        }
        return *lead;
    }

    // ---- character classes ("v" mode) ----

    // After '['.
    Parsed character_class() {
        bool negated = false;
        if (peek() == U'^' && !at_end()) {
            negated = true;
            ++pos_;
        }
        auto set = class_contents();
        if (!set) return std::nullopt;
        return Piece{set_node(negated ? complement(*set) : std::move(*set)), 1};
    }

    // Contents up to and including the closing ']'.
    std::optional<CodePointSet> class_contents() {
        if (++depth_ > kMaxRegexNesting) return failed("character classes nested too deeply");
        CodePointSet result;
        enum class Mode { unknown, union_of, intersection, subtraction } mode = Mode::unknown;
        bool first = true;
        bool range_seen = false;  // a range is no operand of "&&" or "--"
        for (;;) {
            if (at_end()) return failed("missing ']'");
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
                if (first || range_seen || (mode != Mode::unknown && mode != op)) {
                    return failed("invalid set operation in character class");
                }
                pos_ += 2;
                if (op == Mode::intersection && peek() == U'&')
                    return failed("invalid set operation in character class");
                mode = op;
                const auto operand = class_operand(false);
                if (!operand) return std::nullopt;
                result = op == Mode::intersection ? result.intersect(*operand) : result.subtract(*operand);
                continue;
            }
            if (mode == Mode::intersection || mode == Mode::subtraction) {
                return failed("invalid set operation in character class");
            }
            if (!first) mode = Mode::union_of;
            const auto operand = class_operand(true, &range_seen);
            if (!operand) return std::nullopt;
            result.add(*operand);
            first = false;
        }
        --depth_;
        return result;
    }

    // One ClassSetOperand, or (when allowed) a ClassSetRange.
    std::optional<CodePointSet> class_operand(bool allow_range, bool* was_range = nullptr) {
        if (at_end()) return failed("missing ']'");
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
            return negated ? complement(*inner) : *inner;
        }
        if (c == U'\\') {
            if (auto set = class_escape(peek(1))) {
                pos_ += 2;
                return set;
            }
            if (peek(1) == U'p' || peek(1) == U'P') return failed("Unicode property escapes are not supported");
            if (peek(1) == U'q') return failed("string literals in character classes are not supported");
        }
        const auto low = class_set_character();
        if (!low) return std::nullopt;
        if (allow_range && peek() == U'-' && peek(1) != U'-' && has(1)) {
            ++pos_;
            const auto high = class_set_character();
            if (!high) return std::nullopt;
            if (*high < *low) return failed("range out of order in character class");
            *was_range = true;
            return leaf(CodePointSet::of(*low, *high));
        }
        return single(*low);
    }

    std::optional<char32_t> class_set_character() {
        if (at_end()) return failed("missing ']'");
        const char32_t c = peek();
        if (c == U'\\') {
            ++pos_;
            if (at_end()) return failed("\\ at end of pattern");
            if (peek() == U'b') {
                ++pos_;
                return 0x08;
            }
            return character_escape(EscapeContext::class_set);
        }
        if (is_class_set_reserved_double_punctuator(c) && peek(1) == c && has(1)) {
            return failed("invalid set operation in character class");
        }
        if (is_class_set_syntax_character(c)) return failed("invalid character in character class");
        ++pos_;
        return c;
    }

    std::u32string_view src_;
    bool ignore_case_;
    CodePointSet fixed_points_;  // with ignore_case_: the code points that fold to themselves
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t lookahead_depth_ = 0;
    std::size_t captures_ = 0;
    std::size_t lookaheads_ = 0;
    std::set<std::u32string> names_;
    std::string error_;
};

}  // namespace

expected<ParsedRegex, std::string> parse_regexp(std::u32string_view source, bool ignore_case) {
    return Parser(source, ignore_case).run();
}

bool can_match_empty(const RegexNode& node) {
    switch (node.kind) {
        case RegexNode::Kind::set:
            return false;
        case RegexNode::Kind::sequence:
            return std::all_of(node.children.begin(), node.children.end(), can_match_empty);
        case RegexNode::Kind::alternation:
            return std::any_of(node.children.begin(), node.children.end(), can_match_empty);
        case RegexNode::Kind::capture:
            return can_match_empty(node.children.front());
        case RegexNode::Kind::repeat:
            return node.min == 0 || can_match_empty(node.children.front());
        default:
            return true;
    }
}

}  // namespace quorvane::urlpattern::detail
