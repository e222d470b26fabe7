// Whole-file reads and writes with the operating system's error texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quorvane/support/result.hpp"

namespace quorvane {

// "<description> (os error N)" for an errno value.
std::string os_error(int number);

// Creates or truncates `path` (mode 0666 before the umask) and writes every
// byte; no temporary file, no flush to disk.
Result<void> write_whole_file(const std::string& path, std::string_view bytes);

// Reads the regular file at `path` (links followed) to its end, refusing
// anything else and a file of more than `max_bytes`; its texts call the file
// `name`: "<name> is not a regular file", "<name> is larger than <max_bytes>".
// A directory gets the system's text for reading one. What is checked is the
// file that was opened, so nothing can be swapped in between.
Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes, std::string_view name);

}  // namespace quorvane
