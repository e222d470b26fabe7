#include "pattern_parser.hpp"

#include <algorithm>

#include "tokenizer.hpp"
#include "unicode.hpp"

namespace quorvane::urlpattern::detail {
namespace {

std::u32string number_name(std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::u32string(digits.begin(), digits.end());
}

class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const ParseOptions& options, const EncodingCallback& encode)
        : tokens_(std::move(tokens)),
          options_(options),
          encode_(encode),
          segment_wildcard_(segment_wildcard_regexp(options)) {}

    expected<std::vector<Part>, std::string> run() {
        while (index_ < tokens_.size()) {
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token != nullptr || regexp_or_wildcard != nullptr) {
                std::u32string prefix = char_token != nullptr ? char_token->value : std::u32string();
                if (!prefix.empty() && (!options_.prefix || prefix != std::u32string(1, *options_.prefix))) {
                    pending_fixed_value_ += prefix;
                    prefix.clear();
                }
                if (auto r = maybe_add_part_from_pending(); !r) return unexpected(r.error());
                const Token* modifier_token = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, U"", modifier_token); !r) {
                    return unexpected(r.error());
                }
                continue;
            }
            const Token* fixed_token = char_token != nullptr ? char_token : try_consume(TokenType::escaped_char);
            if (fixed_token != nullptr) {
                pending_fixed_value_ += fixed_token->value;
                continue;
            }
            if (try_consume(TokenType::open) != nullptr) {
                const std::u32string prefix = consume_text();
                const Token* group_name = try_consume(TokenType::name);
                const Token* group_regexp = try_consume_regexp_or_wildcard(group_name);
                const std::u32string suffix = consume_text();
                if (auto r = consume_required(TokenType::close, "'}'"); !r) return unexpected(r.error());
                const Token* modifier_token = try_consume_modifier();
                if (auto r = add_part(prefix, group_name, group_regexp, suffix, modifier_token); !r) {
                    return unexpected(r.error());
                }
                continue;
            }
            if (auto r = maybe_add_part_from_pending(); !r) return unexpected(r.error());
            if (auto r = consume_required(TokenType::end, "end of pattern"); !r) return unexpected(r.error());
        }
        return std::move(parts_);
    }

private:
    const Token* try_consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }

    const Token* try_consume_modifier() {
        if (const Token* t = try_consume(TokenType::other_modifier)) return t;
        return try_consume(TokenType::asterisk);
    }

    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::regexp);
        if (name_token == nullptr && t == nullptr) t = try_consume(TokenType::asterisk);
        return t;
    }

    expected<void, std::string> consume_required(TokenType type, const char* what) {
        if (try_consume(type) != nullptr) return {};
        const std::size_t at = index_ < tokens_.size() ? tokens_[index_].index : 0;
        return unexpected("invalid pattern: expected " + std::string(what) + " at " + std::to_string(at));
    }

    std::u32string consume_text() {
        std::u32string result;
        for (;;) {
            const Token* t = try_consume(TokenType::character);
            if (t == nullptr) t = try_consume(TokenType::escaped_char);
            if (t == nullptr) break;
            result += t->value;
        }
        return result;
    }

    expected<void, std::string> maybe_add_part_from_pending() {
        if (pending_fixed_value_.empty()) return {};
        auto encoded = encode_(pending_fixed_value_);
        if (!encoded) return unexpected(encoded.error());
        pending_fixed_value_.clear();
        parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), Modifier::none, {}, {}, {}});
        return {};
    }

    expected<void, std::string> add_part(const std::u32string& prefix, const Token* name_token,
                                         const Token* regexp_or_wildcard, const std::u32string& suffix,
                                         const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token != nullptr) {
            const char32_t m = modifier_token->value.empty() ? 0 : modifier_token->value.front();
            modifier = m == U'?' ? Modifier::optional : m == U'*' ? Modifier::zero_or_more : Modifier::one_or_more;
        }
        if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::none) {
            pending_fixed_value_ += prefix;
            return {};
        }
        if (auto r = maybe_add_part_from_pending(); !r) return r;
        if (name_token == nullptr && regexp_or_wildcard == nullptr) {
            // A "{text}" group with a modifier: optional or repeated fixed text.
            if (prefix.empty()) return {};
            auto encoded = encode_(prefix);
            if (!encoded) return unexpected(encoded.error());
            parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), modifier, {}, {}, {}});
            return {};
        }
        std::u32string regexp_value;
        if (regexp_or_wildcard == nullptr) {
            regexp_value = segment_wildcard_;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            regexp_value = kFullWildcardRegexp;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        PartType type = PartType::regexp;
        if (regexp_value == segment_wildcard_) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexp) {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::u32string name;
        if (name_token != nullptr) {
            name = name_token->value;
        } else if (regexp_or_wildcard != nullptr) {
            name = number_name(next_numeric_name_++);
        }
        if (std::any_of(parts_.begin(), parts_.end(), [&](const Part& p) { return p.name == name; })) {
            return unexpected("invalid pattern: duplicate group name '" + encode_utf8(name) + "'");
        }
        auto encoded_prefix = encode_(prefix);
        if (!encoded_prefix) return unexpected(encoded_prefix.error());
        auto encoded_suffix = encode_(suffix);
        if (!encoded_suffix) return unexpected(encoded_suffix.error());
        parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                              std::move(*encoded_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    const ParseOptions& options_;
    const EncodingCallback& encode_;
    std::u32string segment_wildcard_;
    std::vector<Part> parts_;
    std::u32string pending_fixed_value_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
};

}  // namespace

std::u32string_view modifier_string(Modifier modifier) {
    switch (modifier) {
        case Modifier::optional:
            return U"?";
        case Modifier::zero_or_more:
            return U"*";
        case Modifier::one_or_more:
            return U"+";
        case Modifier::none:
            break;
    }
    return U"";
}

std::u32string escape_pattern_string(std::u32string_view input) {
    std::u32string result;
    for (const char32_t c : input) {
        if (std::u32string_view(U"+*?:{}()\\").find(c) != std::u32string_view::npos) result.push_back(U'\\');
        result.push_back(c);
    }
    return result;
}

std::u32string escape_regexp_string(std::u32string_view input) {
    std::u32string result;
    for (const char32_t c : input) {
        if (std::u32string_view(U".+*?^${}()[]|/\\").find(c) != std::u32string_view::npos) result.push_back(U'\\');
        result.push_back(c);
    }
    return result;
}

std::u32string segment_wildcard_regexp(const ParseOptions& options) {
    std::u32string result = U"[^";
    if (options.delimiter) result += escape_regexp_string(std::u32string(1, *options.delimiter));
    result += U"]+?";
    return result;
}

expected<std::vector<Part>, std::string> parse_pattern_string(std::u32string_view input, const ParseOptions& options,
                                                              const EncodingCallback& encode) {
    auto tokens = tokenize(input, TokenizePolicy::strict);
    if (!tokens) return unexpected(tokens.error());
    return PatternParser(std::move(*tokens), options, encode).run();
}

std::u32string generate_pattern_string(const std::vector<Part>& parts, const ParseOptions& options) {
    std::u32string result;
    const auto is_numeric_name = [](const Part& p) { return !p.name.empty() && is_ascii_digit(p.name.front()); };
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
            } else {
                // Appended piece by piece: GCC 12 warns falsely (-Wrestrict)
                // on a string literal plus a temporary string (GCC bug 105651).
                result.push_back(U'{');
                result += escape_pattern_string(part.value);
                result.push_back(U'}');
                result += modifier_string(part.modifier);
            }
            continue;
        }
        const bool custom_name = !is_numeric_name(part);
        bool needs_grouping =
            !part.suffix.empty() ||
            (!part.prefix.empty() && (!options.prefix || part.prefix != std::u32string(1, *options.prefix)));
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next != nullptr && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                needs_grouping = !next->value.empty() && is_valid_name_code_point(next->value.front(), false);
            } else {
                needs_grouping = is_numeric_name(*next);
            }
        }
        if (!needs_grouping && part.prefix.empty() && previous != nullptr && previous->type == PartType::fixed_text &&
            !previous->value.empty() && options.prefix && previous->value.back() == *options.prefix) {
            needs_grouping = true;
        }
        if (needs_grouping) result += U"{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += U":" + part.name;
        if (part.type == PartType::regexp) {
            result += U"(" + part.value + U")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += U"(" + segment_wildcard_regexp(options) + U")";
        } else if (part.type == PartType::full_wildcard) {
            if (!custom_name && (previous == nullptr || previous->type == PartType::fixed_text ||
                                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
                result += U"*";
            } else {
                result += U"(" + std::u32string(kFullWildcardRegexp) + U")";
            }
        }
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(part.suffix.front(), false)) {
            result += U"\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += U"}";
        result += modifier_string(part.modifier);
    }
    return result;
}

}  // namespace quorvane::urlpattern::detail
