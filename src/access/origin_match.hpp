// Deciding quickly which of the access policy's origin patterns accept a
// page's address. Every page call asks, so the answer must be cheap; it must
// also be exactly what the URL pattern library's general matcher answers.
//
// Two things make it cheap. A pattern whose components are all simple (a
// wildcard, a fixed text, or a fixed text before and/or after one wildcard,
// as in "https://*.quorvane.com") is matched by comparing the parsed address's
// components directly, without the library's regular expressions. And the
// verdicts for the latest addresses are remembered, so a page that calls
// again from the address it shows costs neither parsing nor matching.
//
// Wherever the direct comparison could differ from the regular expressions
// (a component value that is not plain ASCII, holds a line break, or is too
// long to match safely) the library's own matcher decides.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/urlpattern/urlpattern.hpp"

namespace quorvane {

// One component of a pattern in its direct form: the value must start with
// `before` and end with `after`; with no wildcard it must equal `before`.
struct DirectComponent {
    enum class Kind { Anything, Exact, Around };
    Kind kind = Kind::Anything;
    std::string before;
    std::string after;
};

// A compiled origin pattern, with its direct form when it has one.
struct OriginPattern {
    urlpattern::UrlPattern general;
    std::optional<std::vector<DirectComponent>> direct;  // the eight components, in URL order
};

// The direct form of a component's normalised pattern text, or nothing when
// it is not that simple (groups, names, modifiers, regular expressions).
std::optional<DirectComponent> direct_component(std::string_view pattern_text);

OriginPattern make_origin_pattern(urlpattern::UrlPattern pattern);

// Whether `pattern` accepts `address`, as `pattern.general.test(address)`
// decides (an address too long to match is not accepted).
bool origin_accepts(const OriginPattern& pattern, const url::Url& address);

// The policy's origin patterns, numbered, and the verdicts for the latest
// addresses. Any thread may ask; the memo is guarded by its own lock and
// holds at most `memo_capacity` addresses, so a page that sends ever new
// addresses costs memory of no more than that.
class OriginVerdicts {
public:
    static constexpr std::size_t max_patterns = 64;
    static constexpr std::size_t memo_capacity = 64;
    static constexpr std::size_t max_memo_address = 4096;  // longer addresses are not remembered

    // At most max_patterns patterns.
    explicit OriginVerdicts(std::vector<std::pair<std::string, urlpattern::UrlPattern>> patterns);

    // The number of the pattern with this text, or nothing.
    std::optional<std::size_t> index_of(std::string_view pattern_text) const;

    // Bit i set: pattern i accepts `address`.
    std::uint64_t accepting(std::string_view address) const;

private:
    std::uint64_t decide(std::string_view address) const;

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::vector<std::string> texts_;
    std::vector<OriginPattern> patterns_;
    mutable std::mutex memo_lock_;
    mutable std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> memo_;
};

}  // namespace quorvane
