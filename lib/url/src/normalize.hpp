// Unicode Normalization Form C (NFC), as UTS #46 applies it to the mapped
// domain and demands it of labels decoded from Punycode.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::url::detail {

// Whether `text` is in NFC. The quick check settles it for most text
// without normalising.
bool is_nfc(std::u32string_view text);

// Puts `text` into NFC: canonical decomposition, canonical ordering of
// combining marks, canonical composition.
void normalize_to_nfc(std::u32string& text);

}  // namespace quorvane::url::detail
