/*
 * Recovers this process's arguments from /proc, tests a path before a restart, and swaps the
 * process image through execv. Failures come back as values with a reason, so the caller decides
 * what to report.
 */
#include "gtk_restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quorvane::platform::gtk {

Result<std::vector<std::string>> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return std::unexpected(std::string("cannot read this process's arguments"));
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument ends in a NUL: "app\0--x\0\0" yields "app", "--x" and "", so empty arguments
    // survive and the last NUL adds none.
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Erasing from an empty vector is undefined, so an empty read stops here.
    if (arguments.empty()) return std::unexpected(std::string("cannot read this process's arguments"));
    arguments.erase(arguments.begin());  // the program name
    return arguments;
}

Result<> check_startable(const std::string& executable) {
    // execv searches no PATH, and a relative path would depend on the working directory.
    if (executable.empty() || executable.front() != '/') {
        return std::unexpected("cannot start `" + executable + "`: not an absolute path");
    }
    if (::access(executable.c_str(), X_OK) != 0) {
        return std::unexpected("cannot start " + executable + ": " + std::strerror(errno));
    }
    return {};
}

std::string replace_process(const std::string& executable, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A successful exec discards unflushed stdio buffers, and their output with them.
    std::fflush(nullptr);
    ::execv(executable.c_str(), argv.data());
    return "cannot start " + executable + ": " + std::strerror(errno);
}

}  // namespace quorvane::platform::gtk
