// The running program as the operating system sees it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/support/result.hpp"

namespace quorvane::os {

// The file of the running executable, absolute, links resolved (Linux:
// /proc/self/exe; macOS: the loader's executable path); empty when it
// cannot be read.
std::filesystem::path running_executable();

// This process's command-line arguments after the program name.
Result<std::vector<std::string>> own_arguments();

}  // namespace quorvane::os
