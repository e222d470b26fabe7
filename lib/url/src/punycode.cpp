#include "punycode.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace quorvane::url::detail {
namespace {

constexpr std::uint32_t base = 36;
constexpr std::uint32_t t_min = 1;
constexpr std::uint32_t t_max = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 0x80;
constexpr std::uint32_t max_value = std::numeric_limits<std::uint32_t>::max();

std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
    delta = first_time ? delta / damp : delta / 2;
    delta += delta / num_points;
    std::uint32_t k = 0;
    while (delta > ((base - t_min) * t_max) / 2) {
        delta /= base - t_min;
        k += base;
    }
    return k + (base - t_min + 1) * delta / (delta + skew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) return t_min;
    if (k >= bias + t_max) return t_max;
    return k - bias;
}

int decode_digit(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return c - '0' + 26;
    return -1;
}

char encode_digit(std::uint32_t digit) { return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26)); }

bool is_scalar_value(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// A set of positions 0 .. size-1 (a Fenwick tree): which are in it before a
// position, and which is the k-th in it, each in logarithmic time. Both
// directions of Punycode visit every code point once per distinct code
// point value, or insert into the middle of the output: done directly that
// is quadratic in the label's length, and labels have no length limit here.
class PositionSet {
public:
    PositionSet(std::size_t size, bool full) : tree_(size + 1, 0) {
        if (!full) return;
        for (std::size_t i = 1; i <= size; ++i) {
            ++tree_[i];
            if (const std::size_t parent = i + (i & (~i + 1)); parent <= size) tree_[parent] += tree_[i];
        }
    }

    void add(std::size_t position) { update(position, 1); }
    void remove(std::size_t position) { update(position, -1); }

    // How many positions in the set are below `position`.
    std::uint32_t count_below(std::size_t position) const {
        std::uint32_t count = 0;
        for (std::size_t i = position; i > 0; i -= i & (~i + 1)) count += tree_[i];
        return count;
    }

    // The position with `k` positions of the set below it (k < size of set).
    std::size_t nth(std::uint32_t k) const {
        std::size_t position = 0;
        std::size_t step = 1;
        while (step * 2 < tree_.size()) step *= 2;
        for (; step > 0; step /= 2) {
            if (position + step < tree_.size() && tree_[position + step] <= k) {
                position += step;
                k -= tree_[position];
            }
        }
        return position;
    }

private:
    void update(std::size_t position, int change) {
        for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) {
            tree_[i] = static_cast<std::uint32_t>(static_cast<int>(tree_[i]) + change);
        }
    }

    std::vector<std::uint32_t> tree_;
};

}  // namespace

std::optional<std::u32string> punycode_decode(std::string_view input) {
    // Each decoded code point with the position it is inserted at (the
    // number of code points before it at that moment), in order: the basic
    // code points first, appended.
    std::vector<std::pair<std::uint32_t, char32_t>> insertions;
    // The code points before the last delimiter are basic ones, copied. A
    // delimiter with none before it is not one (RFC 3492 section 6.2): it
    // is read as a digit, and refused.
    const std::size_t delimiter = input.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos && delimiter > 0) {
        for (std::size_t j = 0; j < delimiter; ++j) {
            const auto c = static_cast<unsigned char>(input[j]);
            if (c >= 0x80) return std::nullopt;
            insertions.emplace_back(static_cast<std::uint32_t>(j), c);
        }
        in = delimiter + 1;
    }
    std::uint32_t n = initial_n;
    std::uint32_t i = 0;
    std::uint32_t bias = initial_bias;
    while (in < input.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= input.size()) return std::nullopt;
            const int digit_or_error = decode_digit(input[in++]);
            if (digit_or_error < 0) return std::nullopt;
            const auto digit = static_cast<std::uint32_t>(digit_or_error);
            if (digit > (max_value - i) / w) return std::nullopt;
            i += digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (digit < t) break;
            if (w > max_value / (base - t)) return std::nullopt;
            w *= base - t;
        }
        const auto length = static_cast<std::uint32_t>(insertions.size() + 1);
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > max_value - n) return std::nullopt;
        n += i / length;
        i %= length;
        if (!is_scalar_value(n)) return std::nullopt;
        insertions.emplace_back(i, static_cast<char32_t>(n));
        ++i;
    }
    // Where each code point ends up: the last one inserted stays at its
    // position; each earlier one takes the free place with as many free
    // places before it as code points stood before it when it came.
    std::u32string output(insertions.size(), U'\0');
    PositionSet free_places(insertions.size(), true);
    for (auto insertion = insertions.rbegin(); insertion != insertions.rend(); ++insertion) {
        const std::size_t place = free_places.nth(insertion->first);
        output[place] = insertion->second;
        free_places.remove(place);
    }
    return output;
}

namespace {

// Labels up to this long are encoded by RFC 3492's walk as written, which
// is quadratic in the worst case but has nothing to set up.
constexpr std::size_t walking_limit = 64;

// The encoder's state (RFC 3492 section 6.3) and its output so far.
struct Encoder {
    std::string output;
    std::uint32_t basic_count = 0;
    std::uint32_t handled = 0;
    std::uint32_t n = initial_n;
    std::uint32_t delta = 0;
    std::uint32_t bias = initial_bias;

    bool add(std::uint32_t count) {
        if (count > max_value - delta) return false;
        delta += count;
        return true;
    }

    // Moves n up to m: every value skipped passes every handled code point.
    bool advance_to(std::uint32_t m) {
        if (m - n > (max_value - delta) / (handled + 1)) return false;
        delta += (m - n) * (handled + 1);
        n = m;
        return true;
    }

    // At a code point equal to n: writes delta as a variable-length
    // integer, adapts the bias and starts delta over.
    void write_delta() {
        std::uint32_t q = delta;
        for (std::uint32_t k = base;; k += base) {
            const std::uint32_t t = threshold(k, bias);
            if (q < t) break;
            output.push_back(encode_digit(t + (q - t) % (base - t)));
            q = (q - t) / (base - t);
        }
        output.push_back(encode_digit(q));
        bias = adapt(delta, handled + 1, handled == basic_count);
        delta = 0;
        ++handled;
    }
};

// RFC 3492's encoder as written: one walk over the input per code point
// value, counting the code points below it and writing delta at each one
// equal to it.
bool encode_walking(std::u32string_view input, Encoder& encoder) {
    while (encoder.handled < input.size()) {
        std::uint32_t m = max_value;
        for (char32_t cp : input) {
            if (cp >= encoder.n && cp < m) m = cp;
        }
        if (!encoder.advance_to(m)) return false;
        for (char32_t cp : input) {
            if (cp < encoder.n && !encoder.add(1)) return false;
            if (cp == encoder.n) encoder.write_delta();
        }
        if (!encoder.add(1)) return false;
        ++encoder.n;
    }
    return true;
}

// The same output, with the counts of code points below each value between
// its occurrences taken from a PositionSet instead of walks.
bool encode_counting(std::u32string_view input, Encoder& encoder) {
    PositionSet below_n(input.size(), false);
    std::vector<std::pair<char32_t, std::uint32_t>> extended;  // by value, then position
    for (std::size_t position = 0; position < input.size(); ++position) {
        if (input[position] < initial_n) {
            below_n.add(position);
        } else {
            extended.emplace_back(input[position], static_cast<std::uint32_t>(position));
        }
    }
    std::sort(extended.begin(), extended.end());
    const auto below_between = [&below_n](std::size_t from, std::size_t to) {
        return below_n.count_below(to) - below_n.count_below(from);
    };
    for (std::size_t first = 0; first < extended.size();) {
        const char32_t m = extended[first].first;
        std::size_t last = first;
        while (last < extended.size() && extended[last].first == m) ++last;
        if (!encoder.advance_to(m)) return false;
        std::size_t walked = 0;  // where the walk of RFC 3492 would be
        for (std::size_t e = first; e < last; ++e) {
            if (!encoder.add(below_between(walked, extended[e].second))) return false;
            encoder.write_delta();
            walked = extended[e].second + 1;
        }
        if (!encoder.add(below_between(walked, input.size())) || !encoder.add(1)) return false;
        for (std::size_t e = first; e < last; ++e) below_n.add(extended[e].second);
        ++encoder.n;
        first = last;
    }
    return true;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
    Encoder encoder;
    for (char32_t cp : input) {
        if (!is_scalar_value(cp)) return std::nullopt;
        if (cp < initial_n) encoder.output.push_back(static_cast<char>(cp));
    }
    encoder.basic_count = encoder.handled = static_cast<std::uint32_t>(encoder.output.size());
    if (encoder.basic_count > 0) encoder.output.push_back('-');
    const bool encoded =
        input.size() <= walking_limit ? encode_walking(input, encoder) : encode_counting(input, encoder);
    if (!encoded) return std::nullopt;
    return std::move(encoder.output);
}

}  // namespace quorvane::url::detail
