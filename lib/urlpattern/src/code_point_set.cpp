#include "code_point_set.hpp"

#include <algorithm>

namespace quorvane::urlpattern::detail {

CodePointSet::CodePointSet(std::vector<Range> ranges) : ranges_(std::move(ranges)) { normalize(); }

void CodePointSet::add(char32_t first, char32_t last) {
    ranges_.emplace_back(first, last);
    normalize();
}

void CodePointSet::add(const CodePointSet& other) {
    ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    normalize();
}

CodePointSet CodePointSet::complement() const {
    CodePointSet out;
    char32_t next = 0;
    for (const auto& [first, last] : ranges_) {
        if (first > next) out.ranges_.emplace_back(next, first - 1);
        next = last + 1;
    }
    if (next <= kMaxCodePoint) out.ranges_.emplace_back(next, kMaxCodePoint);
    return out;
}

CodePointSet CodePointSet::intersect(const CodePointSet& other) const {
    return complement().united(other.complement()).complement();
}

CodePointSet CodePointSet::subtract(const CodePointSet& other) const { return intersect(other.complement()); }

CodePointSet CodePointSet::united(const CodePointSet& other) const {
    CodePointSet out = *this;
    out.add(other);
    return out;
}

bool CodePointSet::contains(char32_t c) const {
    const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                                        [](char32_t value, const Range& r) { return value < r.first; });
    return after != ranges_.begin() && c <= std::prev(after)->second;
}

void CodePointSet::normalize() {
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

}  // namespace quorvane::urlpattern::detail
