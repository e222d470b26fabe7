// The page command table: routes the application's own page commands by exact,
// case-sensitive name to detached tasks.
#pragma once

#include <string>

#include "page/page_call.hpp"
#include "shell/app.hpp"

namespace quorvane {

// Handles the named command and reports true; false (the call untouched)
// when no command has that name. Wrong arguments are answered at once, with
// the argument error; otherwise the command runs as a detached task that
// answers the call. A command that throws is answered with
// "command <name> failed: <what>".
bool dispatch_page_command(const AppHandle& app, PageCall& call);

}  // namespace quorvane
