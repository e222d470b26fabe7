// Whole-file reads and writes with the operating system's error texts, and
// UTF-8 checks for what crosses into the page.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvane {

// "<description> (os error N)" for an errno value.
std::string os_error(int number);

// Creates or truncates `path` (mode 0666 before the umask) and writes every
// byte; no temporary file, no flush to disk.
std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view bytes);

// Reads `path` to its end.
std::expected<std::string, std::string> read_whole_file(const std::string& path);

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quorvane
