// Puts a staged bundle in the installed bundle's place without a moment in
// which the bundle path is empty.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "quorvane/support/result.hpp"

namespace quorvane {

enum class SwapMethod {
    Exchange,    // one atomic exchange of the two paths, falling back to two renames where unsupported
    TwoRenames,  // the old bundle aside, then the new one in (moved back if that fails)
};

// Called between the steps of the two-rename form ("moved aside"), so a
// test can end the process there.
using SwapObserver = std::function<void(std::string_view step)>;

// Moves `staged` to `bundle`; the previous bundle ends in `staged`'s
// folder (at `staged` after an exchange, beside it as "previous" after two
// renames), which must lie on the bundle's file system and which the
// caller then removes. On failure the previous bundle is back at `bundle`,
// unless the error text says where it was kept.
Result<void> swap_in_bundle(const std::filesystem::path& staged, const std::filesystem::path& bundle,
                            SwapMethod method = SwapMethod::Exchange, const SwapObserver& observe = {});

}  // namespace quorvane
