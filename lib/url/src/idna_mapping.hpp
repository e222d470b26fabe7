// Step 1 of UTS #46 processing, Map, for nontransitional processing.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::url::detail {

// Each code point of `domain` by its status in the IDNA mapping table:
// valid (and deviation) ones kept, mapped ones replaced by their mapping,
// ignored ones dropped, disallowed ones kept for label validation to refuse.
std::u32string map_for_idna(std::u32string_view domain);

}  // namespace quorvane::url::detail
