// Folders and files kept to their owner, whatever the umask: the website
// data folders and the cookie database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "quorvane/os/private_files.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::os::make_private_file;
using quorvane::os::make_private_folder;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A temporary folder, and the umask given for the test's length.
struct Sandbox {
    fs::path root;
    mode_t previous_umask;
    // The folder is made first: under a umask of 0777 it would have no
    // rights at all.
    explicit Sandbox(mode_t mask) : root(make_root()), previous_umask(umask(mask)) {}
    static fs::path make_root() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-private-XXXXXX").string();
        return mkdtemp(pattern.data());
    }
    ~Sandbox() {
        umask(previous_umask);
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }
};

TEST(PrivateFiles, NewFoldersAndFilesAreTheOwnersAloneWhateverTheUmask) {
    for (mode_t mask : {0000, 0022, 0077, 0777}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        Sandbox sandbox(mask);
        const fs::path data = sandbox.root / "home" / ".local" / "share" / "com.quorvane.tessarine";
        auto folder = make_private_folder(data);
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, std::nullopt);
        EXPECT_EQ(mode_of(data), 0700u);
        // Its parents were missing too: made as the desktop's base folders are.
        EXPECT_EQ(mode_of(data.parent_path()), 0700u);
        EXPECT_EQ(mode_of(sandbox.root / "home"), 0700u);

        auto file = make_private_file(data / "cookies.sqlite");
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(*file, std::nullopt);
        EXPECT_EQ(mode_of(data / "cookies.sqlite"), 0600u);
        EXPECT_EQ(fs::file_size(data / "cookies.sqlite"), 0u);
    }
}

TEST(PrivateFiles, WiderModesAreNarrowedAndSaidAndNarrowerOnesKept) {
    Sandbox sandbox(0000);
    struct Case {
        unsigned before;
        std::optional<unsigned> said;
        unsigned after;
    };
    const Case folders[] = {{0755, 0755u, 0700},        {0777, 0777u, 0700},        {0710, 0710u, 0700},
                            {0700, std::nullopt, 0700}, {0500, std::nullopt, 0500}, {02775, 02775u, 02700}};
    for (const auto& c : folders) {
        SCOPED_TRACE("folder mode " + std::to_string(c.before));
        const fs::path folder = sandbox.root / ("folder-" + std::to_string(c.before));
        fs::create_directory(folder);
        ASSERT_EQ(chmod(folder.c_str(), c.before), 0);
        auto made = make_private_folder(folder);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, c.said);
        EXPECT_EQ(mode_of(folder), c.after);
    }
    const Case files[] = {
        {0644, 0644u, 0600}, {0666, 0666u, 0600}, {0600, std::nullopt, 0600}, {0400, std::nullopt, 0400}};
    for (const auto& c : files) {
        SCOPED_TRACE("file mode " + std::to_string(c.before));
        const fs::path file = sandbox.root / ("file-" + std::to_string(c.before));
        std::ofstream(file) << "SQLite format 3";
        ASSERT_EQ(chmod(file.c_str(), c.before), 0);
        auto made = make_private_file(file);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, c.said);
        EXPECT_EQ(mode_of(file), c.after);
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "SQLite format 3") << "contents kept";
    }
}

TEST(PrivateFiles, WhatIsNotAFolderOrARegularFileIsRefusedWithItsName) {
    Sandbox sandbox(0022);
    const fs::path file = sandbox.root / "a-file";
    std::ofstream(file) << "x";
    auto folder = make_private_folder(file);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "`" + file.string() + "` is not a folder");
    EXPECT_EQ(mode_of(file), 0644u) << "left as it was";

    // A FIFO answers at once instead of waiting for a writer.
    const fs::path fifo = sandbox.root / "cookies.sqlite";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    auto from_fifo = make_private_file(fifo);
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error(), "`" + fifo.string() + "` is not a regular file");

    auto from_folder = make_private_file(sandbox.root);
    ASSERT_FALSE(from_folder);
    EXPECT_EQ(from_folder.error(), "`" + sandbox.root.string() + "` is not a regular file");

    auto below_a_file = make_private_folder(file / "data");
    ASSERT_FALSE(below_a_file);
    EXPECT_NE(below_a_file.error().find("cannot create the folder `" + (file / "data").string() + "`"),
              std::string::npos)
        << below_a_file.error();
}

}  // namespace
