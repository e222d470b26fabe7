#include "install/bundle_path.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

fs::path app_bundle_of(const fs::path& folder) {
    if (folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents") return {};
    const fs::path bundle = folder.parent_path().parent_path();
    const std::string name = bundle.filename().string();
    if (name.size() <= 4 || !name.ends_with(".app")) return {};
    return bundle;
}

fs::path bin_folder_bundle_of(const fs::path& folder) {
    if (folder.filename() != "bin") return {};
    // A copy installed into the system's own folders shares them with every
    // other program: they are no bundle of its own to replace.
    const fs::path bundle = folder.parent_path();
    for (const char* shared : {"/", "/usr", "/usr/local"}) {
        if (bundle == shared) return {};
    }
    return bundle;
}

}  // namespace

fs::path bundle_path_of(const fs::path& executable, BundleLayout layout) {
    if (!executable.is_absolute()) return {};
    const fs::path folder = executable.lexically_normal().parent_path();
    return layout == BundleLayout::AppBundle ? app_bundle_of(folder) : bin_folder_bundle_of(folder);
}

}  // namespace quorvane
