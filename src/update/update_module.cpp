#include "update/update_module.hpp"

#include <dlfcn.h>

#include <string>

#include "quorvane/text/concat.hpp"

namespace quorvane {

Result<const UpdateWork*> load_update_work(const std::filesystem::path& folder) {
    if (folder.empty()) return fail("could not load the updater: the running executable's folder is unknown");
    const std::filesystem::path module = folder / update_module_file;
    // Never unloaded: the work it hands out may be running on any thread.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return fail(concat("could not load the updater: ", why ? why : module.string()));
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
