// Whole-file reads and writes with the operating system's error texts.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/support/result.hpp"

namespace quorvane {

// "<description> (os error N)" for an errno value.
std::string os_error(int number);

// Creates or truncates `path` (mode 0666 before the umask) and writes every
// byte; no temporary file, no flush to disk.
Result<void> write_whole_file(const std::string& path, std::string_view bytes);

// Reads `path` to its end.
Result<std::string> read_whole_file(const std::string& path);

}  // namespace quorvane
