// The privileged replacement step on Linux: the bundle's own helper program
// run as root through pkexec (polkit), which asks the user to authenticate
// as an administrator. (The macOS backend asks through its own
// authorisation service instead and lives beside this one.)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "install/bundle_install.hpp"

namespace quorvane {

// The helper's file name, installed beside the shell's executable.
inline constexpr std::string_view install_helper_name = "quorvane-install-bundle";

// pkexec by its absolute path: a program that runs others as root is never
// looked up through the user's PATH, where any folder may come first.
inline constexpr std::string_view pkexec_program = "/usr/bin/pkexec";

// Runs `/usr/bin/pkexec <helper> <bundle>` (`pkexec`: tests name another), no shell, the bundle one argument, and
// hands the helper `signature` (the package's signature as the feed gives
// it, base64 on one line) and then the package on its standard input, a
// socket only this process writes to; the helper verifies both for itself.
// Runs nothing when the helper or a folder above it could be changed by a
// user other than root. Fails when pkexec is missing, no authentication
// agent answers, the user cancels or the helper fails.
PrivilegedInstall pkexec_install(std::filesystem::path helper, std::string signature,
                                 std::filesystem::path pkexec = std::filesystem::path(pkexec_program));

// Runs `<pkexec> <helper> <arguments>...` as above, handing the helper the
// signature line and the package on its standard input; the same checks of
// the helper's path first.
Result<void> run_helper_as_root(const std::filesystem::path& helper, const std::vector<std::string>& arguments,
                                std::string_view signature, std::span<const std::uint8_t> package,
                                const std::filesystem::path& pkexec = std::filesystem::path(pkexec_program));

}  // namespace quorvane
