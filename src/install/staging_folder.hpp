// A folder an installation makes for its own use: removed with everything in
// it when its owner goes, unless released. What cannot be removed stays (an
// installation's outcome never depends on it).
#pragma once

#include <expected>
#include <filesystem>
#include <utility>

#include "quorvane/support/unique_fd.hpp"

namespace quorvane {

class StagingFolder {
public:
    // A new folder named `prefix` + 6 random characters, readable by its
    // owner only and locked for as long as this object lives, so that
    // remove_stale leaves it alone; the errno value when it cannot be made.
    static std::expected<StagingFolder, int> create(const std::filesystem::path& prefix);

    // Removes the folders named `prefix` + 6 characters that belong to this
    // user and that no living StagingFolder holds: what an installation left
    // when its process ended in the middle. Best effort; a file system
    // without locks keeps them.
    static void remove_stale(const std::filesystem::path& prefix);

    StagingFolder(StagingFolder&& other) noexcept
        : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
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
    StagingFolder(std::filesystem::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}

    std::filesystem::path path_;
    UniqueFd lock_;  // holds the folder's lock while the folder is in use
};

}  // namespace quorvane
