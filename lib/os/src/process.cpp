#include "quorvane/os/process.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#ifdef __APPLE__
#include <crt_externs.h>
#include <mach-o/dyld.h>
#include <climits>
#include <cstdint>
#include <cstdlib>
#endif

namespace quorvane::os {

namespace fs = std::filesystem;

#ifdef __APPLE__

// Not yet run on macOS: written from the system's documentation.
fs::path running_executable() {
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
    path.resize(path.find('\0'));
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return {};
    return fs::path(resolved);
}

// Not yet run on macOS: written from the system's documentation.
Result<std::vector<std::string>> own_arguments() {
    const int count = *_NSGetArgc();
    char** values = *_NSGetArgv();
    if (count < 1 || !values) return fail("cannot read this process's arguments");
    return std::vector<std::string>(values + 1, values + count);
}

#else

fs::path running_executable() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path{} : path;
}

Result<std::vector<std::string>> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return fail("cannot read this process's arguments");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (arguments.empty()) return fail("cannot read this process's arguments");
    arguments.erase(arguments.begin());  // the program name
    return arguments;
}

#endif

}  // namespace quorvane::os
