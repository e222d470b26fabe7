/*
 * Loads the updater's shared library from a folder and hands out the function table its entry
 * returns. Its build identity is compared with the one compiled in here first, since a table from
 * a differing build could have another layout.
 */
#include "update/update_module.hpp"

#include <dlfcn.h>

#include <string>

#include "quorvane/text/concat.hpp"

namespace quorvane {

std::string_view update_build_id() { return QUORVANE_UPDATE_BUILD_ID; }

// Empty `module_build` covers both a module without the identity function and one whose function
// returned null.
std::string another_build_text(std::string_view module_build) {
    return concat(
        "The app was replaced by another build while it was running, so it cannot check for updates "
        "now. Restart the app to check for updates. (This copy is build ",
        update_build_id(), ", its update module ",
        module_build.empty() ? std::string("has no build identity") : concat("is build ", module_build), ".)");
}

Result<const UpdateWork*> load_update_work(const std::filesystem::path& folder) {
    // An empty folder would leave a bare file name, which dlopen looks up along the library search
    // path instead of beside the executable.
    if (folder.empty()) return fail("could not load the updater: the running executable's folder is unknown");
    const std::filesystem::path module = folder / update_module_file;
    // Never unloaded: the work it hands out may be running on any thread.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return fail(concat("could not load the updater: ", why ? why : module.string()));
    }
    // Its layouts are this build's only if its identity is: nothing else of
    // it is called before that is known.
    using Build = const char* (*)();
    auto build = reinterpret_cast<Build>(dlsym(handle, update_module_build));
    const char* module_build = build ? build() : nullptr;
    if (module_build == nullptr || std::string_view(module_build) != update_build_id()) {
        // The text is built before dlclose because `module_build` points into the module, whose
        // memory may be unmapped by the close.
        const std::string refused = another_build_text(module_build ? module_build : "");
        dlclose(handle);
        return fail(refused);
    }
    using Entry = const UpdateWork* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, update_module_entry));
    const UpdateWork* work = entry ? entry() : nullptr;
    if (work == nullptr) {
        return fail(concat("could not load the updater: ", module.string(), " offers no ", update_module_entry));
    }
    return work;
}

}  // namespace quorvane
