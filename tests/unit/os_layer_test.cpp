// The operating-system layer on this system: the running program's own file
// and arguments, exchanging two folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "quorvane/os/file_system.hpp"
#include "quorvane/os/process.hpp"

namespace {

namespace fs = std::filesystem;

TEST(OsLayer, RunningExecutableIsThisTestProgram) {
    const fs::path executable = quorvane::os::running_executable();
    ASSERT_TRUE(executable.is_absolute()) << executable;
    EXPECT_EQ(executable.filename(), "unit_tests");
    EXPECT_TRUE(fs::equivalent(executable, fs::canonical(testing::internal::GetArgvs().front())));
}

TEST(OsLayer, OwnArgumentsAreThoseAfterTheProgramName) {
    const auto arguments = quorvane::os::own_arguments();
    ASSERT_TRUE(arguments) << arguments.error();
    const auto argv = testing::internal::GetArgvs();
    EXPECT_EQ(*arguments, std::vector<std::string>(argv.begin() + 1, argv.end()));
}

struct Folders {
    fs::path root;
    Folders() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-os-XXXXXX").string();
        root = mkdtemp(pattern.data());
        for (const char* name : {"a", "b"}) {
            fs::create_directory(root / name);
            std::ofstream(root / name / "which") << name;
        }
    }
    ~Folders() { fs::remove_all(root); }
    std::string which(const char* name) const {
        std::ifstream in(root / name / "which");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(OsLayer, ExchangeSwapsTwoFoldersOrChangesNothing) {
    const Folders folders;
    quorvane::os::sync_file_system(folders.root);  // best effort: only must not fail loudly
    const auto exchanged = quorvane::os::exchange_paths(folders.root / "a", folders.root / "b");
    ASSERT_TRUE(exchanged) << exchanged.error();
    if (*exchanged) {
        EXPECT_EQ(folders.which("a"), "b");
        EXPECT_EQ(folders.which("b"), "a");
    } else {
        EXPECT_EQ(folders.which("a"), "a");  // a file system that cannot exchange
        EXPECT_EQ(folders.which("b"), "b");
    }
    // A missing side is an error of the system's own words, never a fallback.
    const auto missing = quorvane::os::exchange_paths(folders.root / "a", folders.root / "none");
    if (*exchanged) {
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    }
}

}  // namespace
