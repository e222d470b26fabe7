// A folder an installation makes for its own use: removed with everything in
// it when its owner goes, unless released. What cannot be removed stays (an
// installation's outcome never depends on it).
#pragma once

#include <expected>
#include <filesystem>
#include <utility>

namespace quorvane {

class StagingFolder {
public:
    // A new folder named `prefix` + 6 random characters, readable by its
    // owner only; the errno value when it cannot be made.
    static std::expected<StagingFolder, int> create(const std::filesystem::path& prefix);

    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingFolder& operator=(StagingFolder&& other) noexcept;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder() { remove(); }

    const std::filesystem::path& path() const { return path_; }

    // Keeps the folder where it is: it is no longer removed.
    std::filesystem::path release() { return std::exchange(path_, {}); }

    // Removes the folder now.
    void remove();

private:
    explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace quorvane
