// Whether a text is JSON, checked in one pass without building anything, by
// the same rules as the project's JSON reader (nlohmann/json): a leading
// UTF-8 byte-order mark is skipped, strings must be well-formed UTF-8 with
// paired surrogate escapes, and a number must be finite as a double.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane {

// For a message that cannot be read, to say whether it was JSON at all: it
// costs one pass and a bit per nesting level, however the text is made.
bool is_json_text(std::string_view text);

// Where the JSON text starts: past a leading UTF-8 byte-order mark, if any.
std::size_t json_text_start(std::string_view text);

}  // namespace quorvane
