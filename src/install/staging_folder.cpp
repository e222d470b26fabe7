/*
 * Makes a uniquely named folder whose life is tied to an object, and clears away such folders left
 * by processes that ended early. The two sides meet through an flock on the folder: create takes
 * it and keeps the descriptor, and remove_stale deletes only a folder whose lock it can take
 * itself. Both use the same count of random characters, one to make a name and the other to
 * recognise it.
 */
#include "install/staging_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t random_characters = 6;

UniqueFd open_folder(const fs::path& folder) {
    return UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::expected<StagingFolder, int> StagingFolder::create(const fs::path& prefix) {
    std::string name = prefix.string() + std::string(random_characters, 'X');
    if (mkdtemp(name.data()) == nullptr) return std::unexpected(errno);
    UniqueFd lock = open_folder(name);
    // A folder another process took for stale in the moment before this
    // lock is gone again: the installation then fails, the bundle untouched.
    if (lock && flock(lock.get(), LOCK_EX | LOCK_NB) != 0) lock.reset();
    // A folder that could not be locked is still returned, only without a lock.
    return StagingFolder(fs::path(name), std::move(lock));
}

void StagingFolder::remove_stale(const fs::path& prefix) {
    const std::string start = prefix.filename().string();
    std::error_code error;
    std::vector<fs::path> stale;
    for (fs::directory_iterator item(prefix.parent_path(), error), end; !error && item != end; item.increment(error)) {
        const fs::path& path = item->path();
        const std::string name = path.filename().string();
        if (!name.starts_with(start) || name.size() != start.size() + random_characters) continue;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
        // A living installation holds its folder's lock.
        const UniqueFd folder = open_folder(path);
        if (folder && flock(folder.get(), LOCK_EX | LOCK_NB) == 0) stale.push_back(path);
    }
    // Deleted after the scan, so that the directory is not changed while it is being read.
    for (const auto& folder : stale) fs::remove_all(folder, error);
}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
    if (this != &other) {
        remove();
        // The other object is left with an empty path, for which remove does nothing, so the
        // folder keeps a single owner.
        path_ = std::exchange(other.path_, {});
        lock_ = std::move(other.lock_);
    }
    return *this;
}

void StagingFolder::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace quorvane
