#include "install/staging_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quorvane {

std::expected<StagingFolder, int> StagingFolder::create(const std::filesystem::path& prefix) {
    std::string name = prefix.string() + "XXXXXX";
    if (mkdtemp(name.data()) == nullptr) return std::unexpected(errno);
    return StagingFolder(std::filesystem::path(name));
}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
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
