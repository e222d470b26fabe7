// The constructor string parser: splits "protocol://user:pass@host:port/path?search#hash"
// (each part itself a pattern) into its components, working on the lenient
// token stream so that pattern syntax inside a component is left intact.
#include <algorithm>
#include <initializer_list>
#include <string>
#include "expected.hpp"

#include "canonicalize.hpp"
#include "component.hpp"
#include "quorvane/urlpattern/urlpattern.hpp"
#include "tokenizer.hpp"
#include "unicode.hpp"

namespace quorvane::urlpattern {
namespace {

using detail::Token;
using detail::TokenType;

enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

class ConstructorStringParser {
public:
    ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
        : input_(std::move(input)), tokens_(std::move(tokens)) {}

    expected<Init, std::string> run() {
        while (token_index_ < tokens_.size()) {
            token_increment_ = 1;
            if (tokens_[token_index_].type == TokenType::end) {
                if (state_ == State::init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else {
                        change_state(State::pathname, 0);
                    }
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::authority) {
                    rewind_and_set_state(State::hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            if (is_group_open()) {
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (is_group_close()) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            if (auto r = step(); !r) return unexpected(r.error());
            token_index_ += token_increment_;
        }
        if (result_.hostname && !result_.port) result_.port = "";
        return std::move(result_);
    }

private:
    expected<void, std::string> step() {
        switch (state_) {
            case State::init:
                if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
                break;
            case State::protocol:
                if (is_protocol_suffix()) {
                    if (auto r = compute_protocol_matches_special_scheme(); !r) return r;
                    State next = State::pathname;
                    std::size_t skip = 1;
                    if (next_is_authority_slashes()) {
                        next = State::authority;
                        skip = 3;
                    } else if (protocol_matches_special_scheme_) {
                        next = State::authority;
                    }
                    change_state(next, skip);
                }
                break;
            case State::authority:
                if (is_identity_terminator()) {
                    rewind_and_set_state(State::username);
                } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                    rewind_and_set_state(State::hostname);
                }
                break;
            case State::username:
                if (is_password_prefix()) {
                    change_state(State::password, 1);
                } else if (is_identity_terminator()) {
                    change_state(State::hostname, 1);
                }
                break;
            case State::password:
                if (is_identity_terminator()) change_state(State::hostname, 1);
                break;
            case State::hostname:
                if (is_ipv6_open()) {
                    ++ipv6_bracket_depth_;
                } else if (is_ipv6_close()) {
                    --ipv6_bracket_depth_;
                } else if (is_port_prefix() && ipv6_bracket_depth_ == 0) {
                    change_state(State::port, 1);
                } else if (is_pathname_start()) {
                    change_state(State::pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::port:
                if (is_pathname_start()) {
                    change_state(State::pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::pathname:
                if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::search:
                if (is_hash_prefix()) change_state(State::hash, 1);
                break;
            case State::hash:
            case State::done:
                break;
        }
        return {};
    }

    std::optional<std::string>* slot(State s) {
        switch (s) {
            case State::protocol:
                return &result_.protocol;
            case State::username:
                return &result_.username;
            case State::password:
                return &result_.password;
            case State::hostname:
                return &result_.hostname;
            case State::port:
                return &result_.port;
            case State::pathname:
                return &result_.pathname;
            case State::search:
                return &result_.search;
            case State::hash:
                return &result_.hash;
            default:
                return nullptr;
        }
    }

    static bool in(State s, std::initializer_list<State> set) {
        return std::find(set.begin(), set.end(), s) != set.end();
    }

    void change_state(State new_state, std::size_t skip) {
        if (auto* target = slot(state_)) *target = make_component_string();
        if (state_ != State::init && new_state != State::done) {
            // Components skipped over between two given ones are empty.
            if (in(state_, {State::protocol, State::authority, State::username, State::password}) &&
                in(new_state, {State::port, State::pathname, State::search, State::hash}) && !result_.hostname) {
                result_.hostname = "";
            }
            if (in(state_, {State::protocol, State::authority, State::username, State::password, State::hostname,
                            State::port}) &&
                in(new_state, {State::search, State::hash}) && !result_.pathname) {
                result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
            }
            if (in(state_, {State::protocol, State::authority, State::username, State::password, State::hostname,
                            State::port, State::pathname}) &&
                new_state == State::hash && !result_.search) {
                result_.search = "";
            }
        }
        state_ = new_state;
        token_index_ += skip;
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }

    void rewind_and_set_state(State s) {
        rewind();
        state_ = s;
    }

    const Token& safe_token(std::size_t index) const {
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }

    bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
        const Token& token = safe_token(index);
        if (token.value.size() != 1 || token.value.front() != value) return false;
        return token.type == TokenType::character || token.type == TokenType::escaped_char ||
               token.type == TokenType::invalid_char;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, U':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index_ + 1, U'/') &&
               is_non_special_pattern_char(token_index_ + 2, U'/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, U'@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, U':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, U':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, U'/'); }
    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, U'#'); }
    bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, U'['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, U']'); }
    bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
    bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }

    bool is_search_prefix() const {
        if (is_non_special_pattern_char(token_index_, U'?')) return true;
        if (tokens_[token_index_].value != U"?") return false;
        // A "?" modifier right after a group applies to it; elsewhere it starts the search.
        if (token_index_ == 0) return true;
        const TokenType previous = safe_token(token_index_ - 1).type;
        return previous != TokenType::name && previous != TokenType::regexp && previous != TokenType::close &&
               previous != TokenType::asterisk;
    }

    std::string make_component_string() const {
        const std::size_t start = safe_token(component_start_).index;
        const std::size_t end = tokens_[token_index_].index;
        return detail::encode_utf8(std::u32string_view(input_).substr(start, end > start ? end - start : 0));
    }

    expected<void, std::string> compute_protocol_matches_special_scheme() {
        auto protocol =
            detail::compile_component(make_component_string(), detail::encoding_callback(detail::canonicalize_protocol),
                                      detail::default_options());
        if (!protocol) return unexpected(protocol.error());
        protocol_matches_special_scheme_ = detail::matches_special_scheme(*protocol);
        return {};
    }

    std::u32string input_;
    std::vector<Token> tokens_;
    Init result_;
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    long ipv6_bracket_depth_ = 0;
    bool protocol_matches_special_scheme_ = false;
    State state_ = State::init;
};

}  // namespace

expected<Init, std::string> parse_constructor_string(std::string_view input) {
    auto code_points = detail::decode_utf8(input);
    if (!code_points) return unexpected("invalid pattern: " + code_points.error());
    auto tokens = detail::tokenize(*code_points, detail::TokenizePolicy::lenient);
    if (!tokens) return unexpected(tokens.error());
    return ConstructorStringParser(std::move(*code_points), std::move(*tokens)).run();
}

}  // namespace quorvane::urlpattern
