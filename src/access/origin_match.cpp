#include "access/origin_match.hpp"

#include <array>
#include <charconv>

namespace quorvane {
namespace {

// Values the direct comparison decides exactly as the regular expressions
// do: ASCII (so bytes are code points), no line break (which the wildcard's
// "." does not match), and short enough that the library never refuses them
// as too long to match (it refuses at 2000 code points at the earliest).
constexpr std::size_t max_direct_value = 2000;

bool plain(std::string_view value) {
    if (value.size() > max_direct_value) return false;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte == '\n' || byte == '\r') return false;
    }
    return true;
}

bool general_accepts(const urlpattern::UrlPattern& pattern, const url::Url& address) {
    const auto accepted = pattern.test(address);
    return accepted.has_value() && *accepted;  // an address too long to match is refused
}

enum class Verdict { No, Yes, Undecided };

Verdict direct_match(const DirectComponent& component, std::string_view value) {
    if (component.kind == DirectComponent::Kind::Anything) return Verdict::Yes;
    if (!plain(value)) return Verdict::Undecided;
    if (component.kind == DirectComponent::Kind::Exact) return value == component.before ? Verdict::Yes : Verdict::No;
    const bool fits = value.size() >= component.before.size() + component.after.size() &&
                      value.starts_with(component.before) && value.ends_with(component.after);
    return fits ? Verdict::Yes : Verdict::No;
}

}  // namespace

std::optional<DirectComponent> direct_component(std::string_view pattern_text) {
    // The library writes a component's pattern with "\" before every one of
    // + * ? : { } ( ) \ that stands for itself, and "*" for a plain unnamed
    // wildcard. Anything else unescaped is a group, a name or a modifier.
    DirectComponent out;
    bool wildcard = false;
    for (std::size_t i = 0; i < pattern_text.size(); ++i) {
        char c = pattern_text[i];
        if (c == '\\') {
            if (++i == pattern_text.size()) return std::nullopt;
            c = pattern_text[i];
        } else if (c == '*') {
            if (wildcard) return std::nullopt;
            wildcard = true;
            continue;
        } else if (std::string_view("+?:{}()").find(c) != std::string_view::npos) {
            return std::nullopt;
        }
        (wildcard ? out.after : out.before) += c;
    }
    if (!wildcard) {
        out.kind = DirectComponent::Kind::Exact;
    } else if (!out.before.empty() || !out.after.empty()) {
        out.kind = DirectComponent::Kind::Around;
    }
    return out;
}

OriginPattern make_origin_pattern(urlpattern::UrlPattern pattern) {
    std::vector<DirectComponent> direct;
    for (const std::string* text : {&pattern.protocol(), &pattern.username(), &pattern.password(), &pattern.hostname(),
                                    &pattern.port(), &pattern.pathname(), &pattern.search(), &pattern.hash()}) {
        auto component = direct_component(*text);
        if (!component) return {std::move(pattern), std::nullopt};
        direct.push_back(std::move(*component));
    }
    return {std::move(pattern), std::move(direct)};
}

bool origin_accepts(const OriginPattern& pattern, const url::Url& address) {
    if (!pattern.direct) return general_accepts(pattern.general, address);
    // The component values as the library matches them.
    std::array<char, 8> port_text{};
    std::size_t port_size = 0;
    if (address.port)
        port_size = std::to_chars(port_text.begin(), port_text.end(), *address.port).ptr - port_text.data();
    const std::string pathname = address.pathname();
    const std::array<std::string_view, 8> values = {
        address.scheme,
        address.username,
        address.password,
        address.host ? std::string_view(*address.host) : std::string_view(),
        std::string_view(port_text.data(), port_size),
        pathname,
        address.query ? std::string_view(*address.query) : std::string_view(),
        address.fragment ? std::string_view(*address.fragment) : std::string_view(),
    };
    bool undecided = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Verdict verdict = direct_match((*pattern.direct)[i], values[i]);
        if (verdict == Verdict::No) return false;
        undecided = undecided || verdict == Verdict::Undecided;
    }
    return undecided ? general_accepts(pattern.general, address) : true;
}

OriginVerdicts::OriginVerdicts(std::vector<std::pair<std::string, urlpattern::UrlPattern>> patterns) {
    for (auto& [text, pattern] : patterns) {
        texts_.push_back(std::move(text));
        patterns_.push_back(make_origin_pattern(std::move(pattern)));
    }
}

std::optional<std::size_t> OriginVerdicts::index_of(std::string_view pattern_text) const {
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        if (texts_[i] == pattern_text) return i;
    }
    return std::nullopt;
}

std::uint64_t OriginVerdicts::decide(std::string_view address) const {
    const auto parsed = url::parse(address);
    if (!parsed) return 0;  // an address that does not parse matches no pattern
    std::uint64_t accepting = 0;
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        if (origin_accepts(patterns_[i], *parsed)) accepting |= std::uint64_t{1} << i;
    }
    return accepting;
}

std::uint64_t OriginVerdicts::accepting(std::string_view address) const {
    if (address.size() > max_memo_address) return decide(address);
    {
        std::lock_guard lock(memo_lock_);
        if (const auto found = memo_.find(address); found != memo_.end()) return found->second;
    }
    const std::uint64_t verdicts = decide(address);
    std::lock_guard lock(memo_lock_);
    // Full: start afresh rather than track ages; the addresses in use come
    // back at their next call.
    if (memo_.size() >= memo_capacity) memo_.clear();
    memo_.emplace(address, verdicts);
    return verdicts;
}

}  // namespace quorvane
