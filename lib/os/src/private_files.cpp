#include "quorvane/os/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

#include "quorvane/support/file_io.hpp"
#include "quorvane/support/unique_fd.hpp"

namespace quorvane::os {
namespace {

namespace fs = std::filesystem;

constexpr unsigned others_rights = 077;
constexpr unsigned private_folder_mode = 0700;
constexpr unsigned private_file_mode = 0600;

std::string quoted(const fs::path& path) { return "`" + path.string() + "`"; }

// mkdir(2) of one folder, with the owner's rights even where the umask took
// some of them; an existing entry is left for the caller to check.
Result<bool> make_folder(const fs::path& folder) {
    if (mkdir(folder.c_str(), private_folder_mode) == 0) {
        if (chmod(folder.c_str(), private_folder_mode) != 0) {
            return fail("cannot make " + quoted(folder) + " private: " + os_error(errno));
        }
        return true;
    }
    if (errno == EEXIST) return false;
    return fail("cannot create the folder " + quoted(folder) + ": " + os_error(errno));
}

// The folders above `folder` that do not exist yet, made from the top down.
Result<void> make_parents(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path parent = folder.parent_path(); !parent.empty() && parent != parent.root_path();
         parent = parent.parent_path()) {
        struct stat info {};
        if (stat(parent.c_str(), &info) == 0) break;
        missing.push_back(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        auto made = make_folder(*it);
        if (!made) return propagate(made);
    }
    return {};
}

// Takes the rights of group and others away from an open entry; a new entry
// gets exactly `wanted` (a umask that took some of the owner's own rights is
// undone).
Result<std::optional<unsigned>> narrow(int fd, const fs::path& path, bool created, unsigned wanted) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return fail("cannot read the modes of " + quoted(path) + ": " + os_error(errno));
    const unsigned mode = info.st_mode & 07777;
    if (created) {
        if (mode != wanted && fchmod(fd, wanted) != 0) {
            return fail("cannot make " + quoted(path) + " private: " + os_error(errno));
        }
        return std::nullopt;
    }
    if ((mode & others_rights) == 0) return std::nullopt;
    if (fchmod(fd, mode & ~others_rights) != 0) {
        return fail("cannot make " + quoted(path) + " private: " + os_error(errno));
    }
    return mode;
}

}  // namespace

Result<std::optional<unsigned>> make_private_folder(const fs::path& folder) {
    auto parents = make_parents(folder);
    if (!parents) return propagate(parents);
    auto created = make_folder(folder);
    if (!created) return propagate(created);
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOTDIR) return fail(quoted(folder) + " is not a folder");
        return fail("cannot open the folder " + quoted(folder) + ": " + os_error(errno));
    }
    return narrow(fd.get(), folder, *created, private_folder_mode);
}

Result<std::optional<unsigned>> make_private_file(const fs::path& file) {
    // Without O_NONBLOCK a FIFO would hold the open until a writer came.
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, private_file_mode));
    const bool created = static_cast<bool>(fd);
    if (!created) {
        if (errno != EEXIST) return fail("cannot create the file " + quoted(file) + ": " + os_error(errno));
        fd.reset(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) return fail("cannot open the file " + quoted(file) + ": " + os_error(errno));
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) return fail("cannot read the modes of " + quoted(file) + ": " + os_error(errno));
    if (!S_ISREG(info.st_mode)) return fail(quoted(file) + " is not a regular file");
    return narrow(fd.get(), file, created, private_file_mode);
}

}  // namespace quorvane::os
