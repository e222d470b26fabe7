#include "case_folding.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quorvane::urlpattern::detail {
namespace {

struct CaseFoldingRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint32_t stride;
};

#include "generated/case_folding_table.inc"

template <typename Visit>
void for_each_folding(const CaseFoldingRun& run, Visit visit) {
    for (char32_t c = run.first; c <= run.last; c += run.stride) visit(c, static_cast<char32_t>(c + run.delta));
}

}  // namespace

char32_t simple_case_fold(char32_t c) {
    const auto* end = std::end(case_folding_runs);
    const auto* after =
        std::upper_bound(std::begin(case_folding_runs), end, c, [](char32_t v, const auto& r) { return v < r.first; });
    if (after == std::begin(case_folding_runs)) return c;
    const CaseFoldingRun& run = *std::prev(after);
    if (c > run.last || (c - run.first) % run.stride != 0) return c;
    return static_cast<char32_t>(c + run.delta);
}

CodePointSet fold_set(const CodePointSet& set) {
    std::vector<CodePointSet::Range> ranges = set.subtract(case_fold_fixed_points().complement()).ranges();
    for (const auto& run : case_folding_runs) {
        for_each_folding(run, [&](char32_t from, char32_t to) {
            if (set.contains(from)) ranges.emplace_back(to, to);
        });
    }
    return CodePointSet(std::move(ranges));
}

CodePointSet case_fold_fixed_points() {
    std::vector<CodePointSet::Range> folded;
    for (const auto& run : case_folding_runs) {
        for_each_folding(run, [&](char32_t from, char32_t) { folded.emplace_back(from, from); });
    }
    return CodePointSet(std::move(folded)).complement();
}

}  // namespace quorvane::urlpattern::detail
