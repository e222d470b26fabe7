// Sets of code points as sorted, disjoint, non-adjacent closed ranges: what
// the character classes of a regular expression evaluate to.
#pragma once

#include <utility>
#include <vector>

namespace quorvane::urlpattern::detail {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

class CodePointSet {
public:
    using Range = std::pair<char32_t, char32_t>;

    CodePointSet() = default;
    // Any ranges, in any order, overlapping or not.
    explicit CodePointSet(std::vector<Range> ranges);
    static CodePointSet all() { return CodePointSet({{0, kMaxCodePoint}}); }
    static CodePointSet of(char32_t first, char32_t last) { return CodePointSet({{first, last}}); }

    void add(char32_t first, char32_t last);
    void add(const CodePointSet& other);
    CodePointSet complement() const;
    CodePointSet intersect(const CodePointSet& other) const;
    CodePointSet subtract(const CodePointSet& other) const;
    CodePointSet united(const CodePointSet& other) const;
    bool contains(char32_t c) const;
    bool empty() const { return ranges_.empty(); }
    const std::vector<Range>& ranges() const { return ranges_; }
    bool operator==(const CodePointSet&) const = default;

private:
    void normalize();

    std::vector<Range> ranges_;
};

}  // namespace quorvane::urlpattern::detail
