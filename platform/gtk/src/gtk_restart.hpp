// Starting a program in place of this process: the restart after an update.
#pragma once

#include <string>
#include <vector>

#include "quorvane/platform/types.hpp"

namespace quorvane::platform::gtk {

// This process's own command-line arguments after the program name.
Result<std::vector<std::string>> own_arguments();

// Checks that `executable` can be started at all, before the loop is ended
// for it.
Result<> check_startable(const std::string& executable);

// Replaces this process with `executable` and `arguments` (the program name
// becomes `executable`). Returns only when that fails, with the reason.
std::string replace_process(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace quorvane::platform::gtk
