// The privileged replacement on macOS as text: one shell command that
// removes the bundle and moves the new one into its place, inside an
// AppleScript that runs it with administrator privileges (the system asks
// the user to authenticate). The platform layer's `run_admin_script` runs
// the script on the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/support/result.hpp"

namespace quorvane {

// `text` as one word for sh in which every character is literal: inside
// single quotes, each single quote written as '\''.
std::string shell_quoted(std::string_view text);

// `text` as an AppleScript string literal: in double quotes, with
// backslash, double quote, line feed, carriage return and tab escaped.
std::string applescript_literal(std::string_view text);

// rm -rf -- '<bundle>' && mv -- '<new bundle>' '<bundle>'
std::string replacement_command(const std::filesystem::path& bundle, const std::filesystem::path& new_bundle);

// do shell script "<replacement command>" with administrator privileges.
// Fails for a path that is not UTF-8 text (AppleScript's texts are
// Unicode) or holds a NUL.
Result<std::string> replacement_admin_script(const std::filesystem::path& bundle,
                                             const std::filesystem::path& new_bundle);

}  // namespace quorvane
