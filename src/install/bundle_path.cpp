#include "install/bundle_path.hpp"

#include <system_error>

namespace quorvane {

namespace fs = std::filesystem;

fs::path bundle_path_of(const fs::path& executable) {
    if (!executable.is_absolute()) return {};
    const fs::path folder = executable.lexically_normal().parent_path();
#ifdef __APPLE__
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
        return folder.parent_path().parent_path();
    }
    return {};
#else
    if (folder.filename() != "bin") return {};
    // A copy installed into the system's own folders shares them with every
    // other program: they are no bundle of its own to replace.
    const fs::path bundle = folder.parent_path();
    for (const char* shared : {"/", "/usr", "/usr/local"}) {
        if (bundle == shared) return {};
    }
    return bundle;
#endif
}

fs::path running_executable() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path{} : path;
}

}  // namespace quorvane
