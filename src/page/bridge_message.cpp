#include "page/bridge_message.hpp"

#include <algorithm>
#include <optional>

#include "page/json_check.hpp"
#include "quorvane/platform/types.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

constexpr const char* not_json = "malformed bridge message: not JSON";
constexpr const char* no_command = "malformed bridge message: expected an object with a string `command`";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A JSON string token (quotes included) as the text it stands for.
std::optional<std::string> decode_string(std::string_view token) {
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (std::all_of(inner.begin(), inner.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; })) {
        return std::string(inner);  // plain printable ASCII stands for itself
    }
    Json value = Json::parse(token.begin(), token.end(), nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return std::move(value.get_ref<std::string&>());
}

// Walks the members of a top-level object by their quotes and brackets alone,
// building nothing: a value it passes over is not read, only stepped over.
class TopLevel {
public:
    explicit TopLevel(std::string_view text) : text_(text), at_(json_text_start(text)) {}

    // The string token of the first member called `name`; nothing when the
    // text does not start as an object, has no such member before its syntax
    // breaks, or that member's value is not a string.
    std::optional<std::string_view> find_string_member(std::string_view name) {
        skip_space();
        if (!take('{')) return std::nullopt;
        skip_space();
        if (take('}')) return std::nullopt;
        for (;;) {
            skip_space();
            const auto key = string_token();
            if (!key) return std::nullopt;
            skip_space();
            if (!take(':')) return std::nullopt;
            skip_space();
            if (is_name(*key, name)) return string_token();
            if (!skip_value()) return std::nullopt;
            skip_space();
            if (take(',')) continue;
            return std::nullopt;  // the object ends, or its syntax breaks
        }
    }

private:
    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }

    bool take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    // The string token starting here, quotes included. A quote ends it
    // unless an odd run of backslashes comes before it.
    std::optional<std::string_view> string_token() {
        const std::size_t start = at_;
        if (!take('"')) return std::nullopt;
        for (;;) {
            const std::size_t quote = text_.find('"', at_);
            if (quote == std::string_view::npos) return std::nullopt;
            std::size_t backslashes = 0;
            while (quote - backslashes > at_ && text_[quote - backslashes - 1] == '\\') ++backslashes;
            at_ = quote + 1;
            if (backslashes % 2 == 0) return text_.substr(start, at_ - start);
        }
    }

    // Steps over one value: a string, an array or object up to its matching
    // bracket (the brackets only counted, one depth for both kinds), or a
    // literal or number up to what follows it.
    bool skip_value() {
        if (at_ >= text_.size()) return false;
        if (text_[at_] == '"') return string_token().has_value();
        if (text_[at_] != '[' && text_[at_] != '{') {
            const std::size_t start = at_;
            while (at_ < text_.size() && !is_space(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
                   text_[at_] != ']') {
                ++at_;
            }
            return at_ > start;
        }
        std::size_t depth = 0;
        while (at_ < text_.size()) {
            switch (text_[at_]) {
                case '"':
                    if (!string_token()) return false;
                    continue;
                case '[':
                case '{':
                    ++depth;
                    break;
                case ']':
                case '}':
                    if (--depth == 0) {
                        ++at_;
                        return true;
                    }
                    break;
                default:
                    break;
            }
            ++at_;
        }
        return false;
    }

    // Whether a key token names `name`; an escaped key is decoded only when
    // it is short enough to (every character written as \uXXXX at most).
    static bool is_name(std::string_view token, std::string_view name) {
        const std::string_view inner = token.substr(1, token.size() - 2);
        if (inner.find('\\') == std::string_view::npos) return inner == name;
        if (inner.size() > 6 * name.size()) return false;
        const auto decoded = decode_string(token);
        return decoded && *decoded == name;
    }

    std::string_view text_;
    std::size_t at_;
};

// Builds the message's tree as nlohmann's own reader does, but stops at once
// when it nests deeper than `max_depth`, and counts the top-level `command`
// members.
class BoundedTree {
public:
    BoundedTree(Json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

    bool too_deep() const { return too_deep_; }
    int command_members() const { return command_members_; }

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return deeper() && dom_.start_object(size); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return deeper() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(Json::string_t& name) {
        if (depth_ == 1 && name == "command") ++command_members_;
        return dom_.key(name);
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);
    }

private:
    bool deeper() {
        if (++depth_ <= max_depth_) return true;
        too_deep_ = true;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
    int command_members_ = 0;
};

}  // namespace

Result<std::string> read_message_command(std::string_view text) {
    if (text.size() > platform::max_bridge_message_bytes) return fail(platform::bridge_message_too_large);
    if (const auto token = TopLevel(text).find_string_member("command")) {
        if (auto name = decode_string(*token)) return std::move(*name);
    }
    // No command to decide on: say why, at a cost the text cannot inflate.
    return fail(is_json_text(text) ? no_command : not_json);
}

Result<Json> read_message_args(std::string_view text, std::string_view command) {
    Json message;
    BoundedTree tree(message, max_argument_depth + 1);  // the message object holds the arguments
    const bool read = Json::sax_parse(text.begin(), text.end(), &tree);
    if (tree.too_deep()) {
        return fail(concat("arguments of command ", command, " nested deeper than ", max_argument_depth, " levels"));
    }
    if (!read) return fail(not_json);
    if (tree.command_members() > 1) return fail("malformed bridge message: more than one `command`");
    const auto name = message.find("command");
    if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>() != command) {
        return fail(no_command);
    }
    const auto args = message.find("args");
    return args == message.end() ? Json::object() : std::move(*args);
}

}  // namespace quorvane
