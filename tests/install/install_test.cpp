// The installer against real packages on a real file system: the bundle
// path, a good update, a corpus of hostile and damaged packages, the swap
// and its fallback, and the process killed between any two steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include "install/bundle_install.hpp"
#include "install/bundle_path.hpp"
#include "install/bundle_swap.hpp"
#include "install/previous_bundle.hpp"
#include "install/staging_folder.hpp"
#include "package_maker.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

using namespace install_test;
namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A folder for one test under the build folder (a disk, not the
// system's temporary folder), holding the installed bundle "app".
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = new_test_folder("install-test-");
        bundle_ = root_ / "app";
        write_bundle(bundle_, "1.0.0");
        old_listing_ = tree_listing(bundle_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // What lies beside the bundle: only the bundle itself once an
    // installation has ended.
    std::vector<std::string> beside_bundle() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(root_)) names.push_back(item.path().filename().string());
        return names;
    }

    static std::string new_listing() {
        static const std::string listing = [] {
            const fs::path folder = new_test_folder("install-new-");
            write_bundle(folder / "app", "1.1.0");
            std::string text = tree_listing(folder / "app");
            fs::remove_all(folder);
            return text;
        }();
        return listing;
    }

    fs::path root_;
    fs::path bundle_;
    std::string old_listing_;
};

TEST(BundlePath, BinFolderIsTheParentOfAFolderNamedBin) {
    const struct {
        const char* executable;
        const char* bundle;
    } cases[] = {
        {"/opt/quorvane/bin/quorvane-shell", "/opt/quorvane"},
        {"/home/ann/Apps/Tessarine/bin/quorvane-shell", "/home/ann/Apps/Tessarine"},
        {"/home/ann/Apps/./Tessarine/bin/quorvane-shell", "/home/ann/Apps/Tessarine"},
        {"/home/ann/src/build/quorvane-shell", ""},  // a build folder
        {"/usr/bin/quorvane-shell", ""},             // the system's own folders
        {"/usr/local/bin/quorvane-shell", ""},
        {"/bin/quorvane-shell", ""},
        {"bin/quorvane-shell", ""},  // not absolute
        {"/Applications/Quorvane Tessarine.app/Contents/MacOS/quorvane-shell", ""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(bundle_path_of(row.executable, BundleLayout::BinFolder), fs::path(row.bundle)) << row.executable;
    }
}

TEST(BundlePath, AppBundleIsCutBeforeContentsMacOS) {
    const struct {
        const char* executable;
        const char* bundle;
    } cases[] = {
        {"/Applications/Quorvane Tessarine.app/Contents/MacOS/quorvane-shell", "/Applications/Quorvane Tessarine.app"},
        {"/Users/ann/Applications/Tessarine.app/Contents/MacOS/quorvane-shell",
         "/Users/ann/Applications/Tessarine.app"},
        {"/Users/ann/it's here/T.app/Contents/./MacOS/quorvane-shell", "/Users/ann/it's here/T.app"},
        {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/helper",
         "/Applications/Outer.app/Contents/Helpers/Inner.app"},         // the innermost bundle
        {"/Applications/Tessarine/Contents/MacOS/quorvane-shell", ""},  // not named .app
        {"/Applications/.app/Contents/MacOS/quorvane-shell", ""},       // no name before .app
        {"/Applications/Tessarine.app/Contents/quorvane-shell", ""},    // not in MacOS
        {"/Applications/Tessarine.app/MacOS/quorvane-shell", ""},       // no Contents
        {"/Applications/Tessarine.app/contents/macos/quorvane-shell", ""},
        {"/opt/quorvane/bin/quorvane-shell", ""},
        {"Tessarine.app/Contents/MacOS/quorvane-shell", ""},  // not absolute
    };
    for (const auto& row : cases) {
        EXPECT_EQ(bundle_path_of(row.executable, BundleLayout::AppBundle), fs::path(row.bundle)) << row.executable;
    }
}

TEST(BundlePath, TheHostsRuleIsTheDefault) {
    const char* executable = host_bundle_layout == BundleLayout::AppBundle
                                 ? "/Applications/T.app/Contents/MacOS/quorvane-shell"
                                 : "/opt/quorvane/bin/quorvane-shell";
    EXPECT_EQ(bundle_path_of(executable), bundle_path_of(executable, host_bundle_layout));
    EXPECT_FALSE(bundle_path_of(executable).empty());
}

TEST_F(InstallTest, ACopyInNoBundleFailsAndTouchesNothing) {
    const std::string package = make_package(bundle_entries("app", "1.1.0"));
    auto result = install_bundle(bytes_of(package), bundle_path_of("/home/ann/src/build/quorvane-shell"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), not_in_bundle_error);
    EXPECT_EQ(tree_listing(bundle_), old_listing_);
}

TEST_F(InstallTest, ReplacesTheBundleWithTypesAndPermissionsAndLeavesNothingBehind) {
    // The top-level folder's name is not the bundle's: the bundle keeps its
    // own name and path. The system's temporary folder lies on another file
    // system (tmpfs) than the bundle.
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    std::string temp_pattern = "/dev/shm/quorvane-tmp-XXXXXX";
    ASSERT_NE(mkdtemp(temp_pattern.data()), nullptr);
    setenv("TMPDIR", temp_pattern.c_str(), 1);
    struct stat temp_info {
    }, bundle_info{};
    ASSERT_EQ(stat(temp_pattern.c_str(), &temp_info), 0);
    ASSERT_EQ(stat(root_.c_str(), &bundle_info), 0);
    EXPECT_NE(temp_info.st_dev, bundle_info.st_dev) << "the temporary folder should lie on another file system";

    const std::string package = make_package(bundle_entries("Tessarine-1.1.0", "1.1.0"));
    std::vector<std::string> steps;
    auto result = install_bundle(bytes_of(package), bundle_,
                                 {.observe = [&](std::string_view step) { steps.emplace_back(step); }});
    if (before != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(result) << result.error();

    EXPECT_EQ(tree_listing(bundle_), new_listing());
    EXPECT_EQ(fs::status(bundle_ / "share/private").permissions(), static_cast<fs::perms>(0600));
    EXPECT_EQ(fs::status(bundle_ / "share/only-1.1.0").permissions(), static_cast<fs::perms>(0700));
    EXPECT_TRUE(fs::is_symlink(bundle_ / "share/current"));
    EXPECT_EQ(fs::hard_link_count(bundle_ / "share/version"), 2u);
    EXPECT_FALSE(fs::exists(bundle_ / "share/only-1.0.0"));
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"});
    EXPECT_TRUE(fs::is_empty(temp_pattern));
    fs::remove_all(temp_pattern);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), "staged");
    EXPECT_EQ(steps.back(), "removed");
}

TEST_F(InstallTest, ReplacesABundleReachedThroughASymlinkedFolder) {
    fs::create_directory_symlink(root_, root_ / "link");
    const std::string package = make_package(bundle_entries("top", "1.1.0"));
    auto result = install_bundle(bytes_of(package), root_ / "link" / "app");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_listing(bundle_), new_listing());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(bundle_)));
    auto names = beside_bundle();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"app", "link"}));
}

struct HostileCase {
    const char* name;
    std::vector<Entry> entries;
    const char* error;             // a part of the expected error text
    const char* escape = nullptr;  // a path beside the bundle it must not create
};

std::vector<Entry> with_bundle(std::vector<Entry> extra) {
    auto entries = bundle_entries("top", "1.1.0");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

TEST_F(InstallTest, RefusesHostilePackagesWholeAndLeavesTheBundleUntouched) {
    Entry fifo{"top/pipe", Entry::Type::fifo};
    Entry device{"top/null", Entry::Type::character_device};
    const std::vector<HostileCase> cases = {
        {"absolute path", with_bundle({file_entry("/tmp/quorvane-escape", "x")}),
         "an absolute path: /tmp/quorvane-escape"},
        {"dot-dot at the start", with_bundle({file_entry("../escape", "x")}), "climbs out of its folder: ../escape",
         "escape"},
        {"dot-dot inside", with_bundle({file_entry("top/bin/../../../escape", "x")}), "climbs out of its folder",
         "escape"},
        {"absolute symlink", with_bundle({symlink_entry("top/etc", "/etc")}),
         "a symlink that leaves its folder: top/etc -> /etc"},
        {"symlink climbing out", with_bundle({symlink_entry("top/up", "../../escape")}),
         "a symlink that leaves its folder"},
        {"symlink climbing out from a subfolder", with_bundle({symlink_entry("top/bin/up", "../../x")}),
         "a symlink that leaves its folder"},
        {"write through a symlink inside",
         with_bundle({symlink_entry("top/link", "share"), file_entry("top/link/planted", "x")}),
         "writes through a symlink: top/link/planted"},
        {"symlink to the parent then a write through it",
         with_bundle({symlink_entry("top/link", ".."), file_entry("top/link/escape", "x")}),
         "a symlink that leaves its folder", "escape"},
        {"symlink replacing a folder", with_bundle({symlink_entry("top/bin", "share")}), "holds top/bin twice"},
        {"symlink over a folder made on the way",
         with_bundle({file_entry("top/made/x", "x"), symlink_entry("top/made", "share")}), "holds top/made twice"},
        {"file replacing a file", with_bundle({file_entry("top/share/version", "again")}),
         "holds top/share/version twice"},
        {"write beneath a file", with_bundle({file_entry("top/share/version/x", "x")}), "writes beneath a file"},
        {"hard link to an absolute path", with_bundle({hardlink_entry("top/passwd", "/etc/passwd")}),
         "an absolute path: /etc/passwd"},
        {"hard link climbing out", with_bundle({hardlink_entry("top/passwd", "top/../../etc/passwd")}),
         "climbs out of its folder"},
        {"hard link to something not unpacked", with_bundle({hardlink_entry("top/h", "top/missing")}),
         "a hard link to something it has not unpacked"},
        {"hard link to a folder", with_bundle({hardlink_entry("top/h", "top/bin")}),
         "a hard link to something it has not unpacked"},
        {"fifo", with_bundle({fifo}), "a device, FIFO or socket: top/pipe"},
        {"character device", with_bundle({device}), "a device, FIFO or socket: top/null"},
        {"set-user-ID file", with_bundle({file_entry("top/bin/helper", "x", 04755)}),
         "a set-user-ID or set-group-ID entry: top/bin/helper"},
        {"set-group-ID folder", with_bundle({directory_entry("top/shared", 02775)}),
         "a set-user-ID or set-group-ID entry: top/shared"},
        {"two top-level folders", with_bundle({file_entry("other/bin/quorvane-shell", "x", 0755)}),
         "more than one top-level folder: \"top\" and \"other\""},
        {"file at the top level", {file_entry("README", "x")}, "an entry outside its top-level folder: README"},
        {"no shell in the package",
         {directory_entry("top"), file_entry("top/readme", "x")},
         "holds no executable bin/quorvane-shell"},
        {"shell not executable",
         {file_entry("top/bin/quorvane-shell", "x", 0644)},
         "holds no executable bin/quorvane-shell"},
        {"shell as a symlink",
         {file_entry("top/bin/real", "x", 0755), symlink_entry("top/bin/quorvane-shell", "real")},
         "holds no executable bin/quorvane-shell"},
        {"empty archive", {}, "the update package is empty"},
    };
    for (const auto& row : cases) {
        const std::string package = make_package(row.entries);
        auto result = install_bundle(bytes_of(package), bundle_);
        ASSERT_FALSE(result) << row.name;
        EXPECT_NE(result.error().find(row.error), std::string::npos) << row.name << ": " << result.error();
        EXPECT_EQ(tree_listing(bundle_), old_listing_) << row.name;
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"}) << row.name;
        if (row.escape != nullptr) {
            EXPECT_FALSE(fs::exists(root_ / row.escape)) << row.name;
        }
    }
    EXPECT_FALSE(fs::exists("/tmp/quorvane-escape"));
}

TEST_F(InstallTest, RefusesDamagedPackagesWithTheReadersText) {
    const std::string good = make_package(bundle_entries("top", "1.1.0"));
    std::string flipped = good;
    for (std::size_t i = good.size() / 3; i < good.size() / 3 + 16; ++i) flipped[i] = static_cast<char>(~flipped[i]);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"not an archive", "this is not a package, only some text long enough to be read as one"},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"cut before its end", good.substr(0, good.size() - 10)},
        {"flipped bytes", flipped},
    };
    for (const auto& row : cases) {
        auto result = install_bundle(bytes_of(row.bytes), bundle_);
        ASSERT_FALSE(result) << row.name;
        EXPECT_FALSE(result.error().empty()) << row.name;
        EXPECT_EQ(tree_listing(bundle_), old_listing_) << row.name << ": " << result.error();
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"}) << row.name;
    }
}

// Every path under `folder` whose permission bits let group or others
// write, or carry the sticky bit (symlinks have no bits of their own).
std::vector<std::string> shared_writable(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (lstat(item.path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
        if ((info.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) != 0) found.push_back(item.path().string());
    }
    return found;
}

TEST_F(InstallTest, NothingUnpackedIsWritableByGroupOrOthers) {
    // Folders the package does not list are made on the way; with no umask
    // to narrow them they would be 0777.
    const mode_t umask_before = umask(0);
    const std::string package = make_package(with_bundle({
        directory_entry("top/open", 0777),
        file_entry("top/open/file", "x", 0666),
        directory_entry("top/shared-tmp", 01777),
        file_entry("top/bin/tool", "x", 0775),
        file_entry("top/made/on/the-way", "x", 0640),
    }));
    auto result = install_bundle(bytes_of(package), bundle_);
    umask(umask_before);
    ASSERT_TRUE(result) << result.error();
    const struct {
        const char* path;
        int mode;
    } expected[] = {
        {"open", 0755},    {"open/file", 0644},       {"shared-tmp", 0755},    {"bin/tool", 0755}, {"made", 0755},
        {"made/on", 0755}, {"made/on/the-way", 0640}, {"share/private", 0600},  // narrower bits are kept
    };
    for (const auto& row : expected) {
        EXPECT_EQ(fs::symlink_status(bundle_ / row.path).permissions(), static_cast<fs::perms>(row.mode)) << row.path;
    }
    EXPECT_EQ(shared_writable(bundle_), std::vector<std::string>{});
}

TEST_F(InstallTest, SymlinksAreFollowedThroughEachOtherAndMustStayInside) {
    const struct {
        const char* name;
        std::vector<Entry> extra;
        const char* error;  // nullptr: installed
    } cases[] = {
        {"a -> . then b -> a/..",
         {symlink_entry("top/a", "."), symlink_entry("top/b", "a/..")},
         "the update package holds a symlink that leaves its folder: top/b -> a/.."},
        {"b -> a/.. before a -> .",
         {symlink_entry("top/b", "a/.."), symlink_entry("top/a", ".")},
         "the update package holds a symlink that leaves its folder: top/b -> a/.."},
        {"into a folder, then up twice",
         {symlink_entry("top/share/s", "../bin"), symlink_entry("top/bin/t", "../share/s/../..")},
         "the update package holds a symlink that leaves its folder: top/bin/t -> ../share/s/../.."},
        {"three links deep",
         {symlink_entry("top/l1", "share"), symlink_entry("top/share/l2", "../l1/.."),
          symlink_entry("top/share/l3", "l2/..")},
         "the update package holds a symlink that leaves its folder: top/share/l3 -> l2/.."},
        {"a link to a link that leaves",
         {symlink_entry("top/share/up", ".."), symlink_entry("top/share/far", "up/.."),
          symlink_entry("top/near", "share/far")},
         "the update package holds a symlink that leaves its folder: top/share/far -> up/.."},
        {"a loop",
         {symlink_entry("top/l1", "l2"), symlink_entry("top/l2", "l1")},
         "the update package holds symlinks that loop or nest more than 40 deep: top/l1"},
        {"chains that stay inside",
         {symlink_entry("top/a", "."), symlink_entry("top/c", "a/share/../bin"),
          symlink_entry("top/d", "c/../a/a/share"), symlink_entry("top/share/e", "../d/current"),
          symlink_entry("top/dangling", "a/missing/../..")},
         nullptr},
    };
    for (const auto& row : cases) {
        const std::string package = make_package(with_bundle(row.extra));
        auto result = install_bundle(bytes_of(package), bundle_);
        if (row.error == nullptr) {
            ASSERT_TRUE(result) << row.name << ": " << result.error();
            EXPECT_EQ(fs::read_symlink(bundle_ / "d"), "c/../a/a/share");
            EXPECT_EQ(fs::canonical(bundle_ / "share/e"), fs::canonical(bundle_ / "share/only-1.1.0"));
            continue;
        }
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error(), row.error) << row.name;
        EXPECT_EQ(tree_listing(bundle_), old_listing_) << row.name;
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"}) << row.name;
    }
}

TEST_F(InstallTest, NamesTooLongForTheSystemAreRefusedBeforeTheArchiveLibrarySeesThem) {
    // Where the package's entries land: <folder>/.app.update-XXXXXX/new/…
    const std::size_t staged_length = (root_ / ".app.update-XXXXXX" / "new").string().size();
    // A path of `length` bytes under the staged bundle, in folders of 200.
    auto inner_of_length = [](std::size_t length) {
        std::string inner;
        while (length - inner.size() > 201) inner += std::string(200, 'd') + "/";
        return inner + std::string(length - inner.size(), 'f');
    };
    const std::string longest = inner_of_length(PATH_MAX - 1 - staged_length - 1);
    const struct {
        const char* name;
        std::string entry;
        const char* error;  // nullptr: installed
    } cases[] = {
        {"a path of PATH_MAX bytes", "top/" + inner_of_length(PATH_MAX - staged_length - 1),
         "the update package holds a path too long to unpack (4096 bytes where the system allows 4095): top/ddd"},
        {"a path far past PATH_MAX", "top/" + inner_of_length(3 * PATH_MAX),
         "the update package holds a path too long to unpack ("},
        {"a name of 256 bytes", "top/share/" + std::string(256, 'n'),
         "the update package holds a name longer than 255 bytes: top/share/nnn"},
        {"a path one byte short of PATH_MAX", "top/" + longest, nullptr},
        {"a name of 255 bytes", "top/share/" + std::string(255, 'n'), nullptr},
    };
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    for (const auto& row : cases) {
        const std::string package = make_package(with_bundle({file_entry(row.entry, "deep")}));
        auto result = install_bundle(bytes_of(package), bundle_);
        char after[PATH_MAX];
        ASSERT_NE(getcwd(after, sizeof after), nullptr) << row.name;
        EXPECT_STREQ(after, before) << row.name;
        if (row.error == nullptr) {
            ASSERT_TRUE(result) << row.name << ": " << result.error();
            EXPECT_TRUE(fs::is_regular_file(bundle_ / row.entry.substr(4))) << row.name;
            fs::remove_all(bundle_);
            write_bundle(bundle_, "1.0.0");
            continue;
        }
        ASSERT_FALSE(result) << row.name;
        EXPECT_TRUE(result.error().starts_with(row.error)) << row.name << ": " << result.error();
        EXPECT_LT(result.error().size(), 400u) << row.name;
        EXPECT_EQ(tree_listing(bundle_), old_listing_) << row.name;
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"}) << row.name;
    }
}

TEST_F(InstallTest, RefusesPackagesPastTheirBounds) {
    const auto bundle = bundle_entries("top", "1.1.0");  // 10 entries
    std::uint64_t file_bytes = 0;
    for (const auto& entry : bundle) file_bytes += entry.type == Entry::Type::file ? entry.contents.size() : 0;
    const struct {
        const char* name;
        std::vector<Entry> entries;
        UnpackLimits limits;
        std::string error;  // empty: installed
    } cases[] = {
        {"entries at the bound", bundle, {.most_entries = bundle.size()}, ""},
        {"one entry past the bound",
         with_bundle({file_entry("top/extra", "x")}),
         {.most_entries = bundle.size()},
         concat("the update package holds more than ", bundle.size(), " entries")},
        {"files of the bound's size", bundle, {.largest_total = file_bytes}, ""},
        {"a byte past the size bound",
         bundle,
         {.largest_total = file_bytes - 1},
         concat("the update package unpacks to more than ", file_bytes - 1, " bytes")},
        {"a big file past a size bound",
         with_bundle({file_entry("top/big", std::string(3 << 20, '\0'))}),
         {.largest_total = 2 << 20},
         "the update package unpacks to more than 2 MiB"},
        {"a disk that would be left too full",
         bundle,
         {.keep_free = std::uint64_t{1} << 62},
         "not enough free space on the bundle's disk for the update: top/bin/quorvane-shell needs "},
    };
    for (const auto& row : cases) {
        const std::string package = make_package(row.entries);
        auto result = install_bundle(bytes_of(package), bundle_, {.limits = row.limits});
        if (row.error.empty()) {
            ASSERT_TRUE(result) << row.name << ": " << result.error();
            EXPECT_EQ(tree_listing(bundle_), new_listing()) << row.name;
            fs::remove_all(bundle_);
            write_bundle(bundle_, "1.0.0");
            continue;
        }
        ASSERT_FALSE(result) << row.name;
        EXPECT_TRUE(result.error().starts_with(row.error)) << row.name << ": " << result.error();
        EXPECT_EQ(tree_listing(bundle_), old_listing_) << row.name;
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"}) << row.name;
    }
}

// A disk that fills up while unpacking (here: a small file system that runs
// out of inodes, which no free-space check sees coming) fails with a text
// that says so and leaves the bundle and the disk as they were.
TEST_F(InstallTest, AFullDiskFailsCleanly) {
#ifndef __linux__
    GTEST_SKIP() << "needs a mount namespace of its own (Linux)";
#else
    if (getuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const fs::path small = root_ / "small";
    fs::create_directory(small);
    std::vector<Entry> many = bundle_entries("top", "1.1.0");
    for (int i = 0; i < 60; ++i) many.push_back(file_entry(concat("top/share/many-", i), "x"));
    const std::string package = make_package(many);
    const pid_t child = fork();
    if (child == 0) {
        // A mount of its own, seen by this process only.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("quorvane-test", small.c_str(), "tmpfs", 0, "size=4m,nr_inodes=40") != 0) {
            _exit(2);
        }
        const fs::path bundle = small / "app";
        write_bundle(bundle, "1.0.0");
        const std::string before = tree_listing(bundle);
        auto result = install_bundle(bytes_of(package), bundle, {.limits = {.keep_free = 0}});
        int fault = 0;
        if (result) {
            fault = 3;
        } else if (result.error().find(": the disk is full (No space left on device") == std::string::npos) {
            std::fprintf(stderr, "unexpected error: %s\n", result.error().c_str());
            fault = 4;
        } else if (tree_listing(bundle) != before) {
            fault = 5;
        } else if (std::distance(fs::directory_iterator(small), fs::directory_iterator{}) != 1) {
            fault = 6;
        }
        _exit(fault);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot mount a file system here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: installed, 4: another text, 5: bundle changed, 6: staging left";
#endif
}

TEST_F(InstallTest, TwoRenamesReplaceTheBundleAndMoveTheOldOneBackWhenTheSecondFails) {
    const std::string package = make_package(bundle_entries("top", "1.1.0"));
    std::vector<std::string> steps;
    auto result = install_bundle(
        bytes_of(package), bundle_,
        {.swap = SwapMethod::TwoRenames, .observe = [&](std::string_view step) { steps.emplace_back(step); }});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_listing(bundle_), new_listing());
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"});
    EXPECT_NE(std::find(steps.begin(), steps.end(), "moved aside"), steps.end());

    // The second rename fails (nothing staged): the previous bundle is back.
    fs::create_directory(root_ / "staging");
    const std::string now = tree_listing(bundle_);
    auto failed = swap_in_bundle(root_ / "staging" / "new", bundle_, SwapMethod::TwoRenames);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("could not move the new bundle into place: No such file or directory"),
              std::string::npos)
        << failed.error();
    EXPECT_EQ(tree_listing(bundle_), now);
    EXPECT_FALSE(fs::exists(root_ / "staging" / "previous"));

    // The exchange of a missing staged bundle fails before touching anything.
    auto exchange = swap_in_bundle(root_ / "staging" / "new", bundle_);
    ASSERT_FALSE(exchange);
    EXPECT_EQ(tree_listing(bundle_), now);
}

TEST_F(InstallTest, KeepsThePreviousBundleBesideTheNewOneUntilItIsPutBackOrDiscarded) {
    const std::string package = make_package(bundle_entries("top", "1.1.0"));
    const fs::path kept = root_ / ".app.previous" / "bundle";
    // Something left there by an earlier update goes first.
    fs::create_directories(root_ / ".app.previous" / "bundle" / "stale");
    for (const SwapMethod method : {SwapMethod::Exchange, SwapMethod::TwoRenames}) {
        SCOPED_TRACE(method == SwapMethod::Exchange ? "exchange" : "two renames");
        std::vector<std::string> steps;
        auto result = install_bundle(bytes_of(package), bundle_,
                                     {.swap = method, .keep_previous = true, .observe = [&](std::string_view step) {
                                          steps.emplace_back(step);
                                      }});
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->kind, PreviousBundle::Kind::Kept);
        EXPECT_EQ(previous_bundle(bundle_), kept);
        EXPECT_TRUE(has_previous_bundle(bundle_));
        EXPECT_EQ(tree_listing(bundle_), new_listing());
        EXPECT_EQ(tree_listing(kept), old_listing_);
        auto names = beside_bundle();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{".app.previous", "app"}));
        EXPECT_EQ(fs::status(root_ / ".app.previous").permissions(), static_cast<fs::perms>(0755));
        EXPECT_NE(std::find(steps.begin(), steps.end(), "kept previous"), steps.end());

        // The new version did not start: the previous one is back, whole,
        // and nothing is left beside it.
        auto restored = put_back_previous_bundle(bundle_, result->kept);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(tree_listing(bundle_), old_listing_);
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"});
        EXPECT_FALSE(has_previous_bundle(bundle_));
    }

    // The new version started: the previous one is discarded.
    auto installed = install_bundle(bytes_of(package), bundle_, {.keep_previous = true});
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(discard_previous_bundle(bundle_, installed->kept));
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"});
    EXPECT_EQ(tree_listing(bundle_), new_listing());
    EXPECT_TRUE(discard_previous_bundle(bundle_));  // nothing kept: no failure

    // Nothing to put back: the bundle stays as it is.
    auto nothing = put_back_previous_bundle(bundle_, installed->kept);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "no previous version is kept beside " + bundle_.string());
    EXPECT_EQ(tree_listing(bundle_), new_listing());
}

TEST_F(InstallTest, AnInstallationWithoutKeepingStillRemovesAPreviousBundleLeftBehind) {
    const std::string package = make_package(bundle_entries("top", "1.1.0"));
    write_bundle(root_ / ".app.previous" / "bundle", "0.9.0");
    ASSERT_TRUE(install_bundle(bytes_of(package), bundle_));
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"});
}

// Puts the previous bundle back as a user who may not change the bundle's
// folder (root's bundle for an ordinary user, as after a privileged
// update); the error text.
std::string put_back_as_another_user(const fs::path& bundle, const KeptBundle& kept) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        const bool dropped =
            geteuid() == 0 ? setgid(65534) == 0 && setuid(65534) == 0 : chmod(bundle.parent_path().c_str(), 0555) == 0;
        auto restored = put_back_previous_bundle(bundle, kept);
        const std::string text = !dropped ? "could not become another user" : restored ? "put back" : restored.error();
        if (write(out[1], text.data(), text.size()) < 0) _exit(1);
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(out[0]);
    waitpid(child, nullptr, 0);
    chmod(bundle.parent_path().c_str(), 0755);
    return text;
}

TEST_F(InstallTest, APreviousBundleThatCannotBePutBackStaysKeptAndTheBundleUntouched) {
    const std::string package = make_package(bundle_entries("top", "1.1.0"));
    auto installed = install_bundle(bytes_of(package), bundle_, {.keep_previous = true});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(put_back_as_another_user(bundle_, installed->kept),
              "cannot change " + root_.string() + ": Permission denied (os error 13)");
    EXPECT_EQ(tree_listing(bundle_), new_listing());
    EXPECT_EQ(tree_listing(previous_bundle(bundle_)), old_listing_);
}

// Kills the installation at its n-th step (in a child process) and
// answers whether it ran to its end instead.
bool install_killed_at(const std::string& package, const fs::path& bundle, int n, bool keep_previous = false) {
    const pid_t child = fork();
    if (child == 0) {
        int seen = 0;
        auto result = install_bundle(bytes_of(package), bundle,
                                     {.keep_previous = keep_previous, .observe = [&](std::string_view) {
                                          if (++seen == n) raise(SIGKILL);
                                      }});
        _exit(result ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the installation failed at step " << n;
        return true;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return false;
}

TEST_F(InstallTest, KilledAtAnyStepTheBundlePathHoldsTheOldOrTheNewBundleWhole) {
    const std::string package = make_package(bundle_entries("top", "1.1.0"));
    int step = 1;
    int old_seen = 0, new_seen = 0;
    for (; step < 100; ++step) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        write_bundle(bundle_, "1.0.0");
        const bool finished = install_killed_at(package, bundle_, step);
        const std::string listing = tree_listing(bundle_);
        if (listing == old_listing_) {
            ++old_seen;
        } else {
            EXPECT_EQ(listing, new_listing()) << "killed at step " << step;
            ++new_seen;
        }
        if (finished) break;
    }
    EXPECT_LT(step, 100);
    EXPECT_GT(old_seen, 5);  // staging and every unpacked entry
    EXPECT_GE(new_seen, 3);  // swapped, removed, finished
}

TEST_F(InstallTest, StagingFoldersLeftByAnEndedInstallationAreRemovedBeforeTheNext) {
    const std::string package = make_package(bundle_entries("top", "1.1.0"));
    // One left by an installation killed in the middle of unpacking, one
    // empty, and folders that are not stale or not ours to remove.
    EXPECT_FALSE(install_killed_at(package, bundle_, 3));
    fs::create_directory(root_ / ".app.update-abc123");
    const auto live = StagingFolder::create(root_ / ".app.update-");
    ASSERT_TRUE(live);
    std::vector<std::string> kept = {"app", ".app.update-toolong", ".other.update-abc123", ".app.update-file01",
                                     live->path().filename().string()};
    fs::create_directory(root_ / ".app.update-toolong");
    fs::create_directory(root_ / ".other.update-abc123");
    std::ofstream(root_ / ".app.update-file01") << "a file";
    if (getuid() == 0) {
        fs::create_directory(root_ / ".app.update-nobody");
        ASSERT_EQ(chown((root_ / ".app.update-nobody").c_str(), 65534, 65534), 0);
        kept.push_back(".app.update-nobody");
    }
    EXPECT_EQ(beside_bundle().size(), kept.size() + 2);

    auto result = install_bundle(bytes_of(package), bundle_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_listing(bundle_), new_listing());
    auto names = beside_bundle();
    std::sort(names.begin(), names.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names, kept);
}

TEST_F(InstallTest, TwoRenamesNeverLeaveTheBundlePathEmptyWithoutSayingWhereTheOldBundleIs) {
    const std::string package = make_package(bundle_entries("top", "1.1.0"));
    // Neither the new bundle nor the old one can be moved to the bundle
    // path once it is taken by something else: the error names the place,
    // and the old bundle is there.
    const struct {
        const char* name;
        std::function<void()> take_the_path;
        const char* error;
    } cases[] = {
        {"a file", [&] { std::ofstream(bundle_) << "in the way"; },
         "could not move the new bundle into place: Not a directory"},
        {"a folder", [&] { write_bundle(bundle_, "someone else's"); },
         "could not move the new bundle into place: Directory not empty"},
    };
    for (const auto& row : cases) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        write_bundle(bundle_, "1.0.0");
        auto result = install_bundle(bytes_of(package), bundle_,
                                     {.swap = SwapMethod::TwoRenames, .observe = [&](std::string_view step) {
                                          if (step == "moved aside") row.take_the_path();
                                      }});
        ASSERT_FALSE(result) << row.name;
        const std::string kept_at = "; the previous bundle is kept at ";
        const auto at = result.error().find(kept_at);
        ASSERT_NE(at, std::string::npos) << row.name << ": " << result.error();
        EXPECT_TRUE(result.error().starts_with(row.error)) << row.name << ": " << result.error();
        const fs::path aside = result.error().substr(at + kept_at.size());
        EXPECT_EQ(tree_listing(aside), old_listing_) << row.name;
    }

    // Killed between the two renames: the line on standard error says it.
    fs::remove_all(root_);
    fs::create_directories(root_);
    write_bundle(bundle_, "1.0.0");
    const fs::path said = root_.string() + ".stderr";
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDERR_FILENO);
        install_bundle(bytes_of(package), bundle_,
                       {.swap = SwapMethod::TwoRenames, .observe = [](std::string_view step) {
                            if (step == "moved aside") raise(SIGKILL);
                        }});
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::ifstream in(said);
    std::string line;
    std::getline(in, line);
    fs::remove(said);
    const std::string start = concat("moving the installed bundle ", bundle_.string(), " aside to ");
    ASSERT_TRUE(line.starts_with(start)) << line;
    const fs::path named = line.substr(start.size(), line.find(" before the new one") - start.size());
    EXPECT_FALSE(fs::exists(bundle_));
    EXPECT_EQ(tree_listing(named), old_listing_);
}

TEST_F(InstallTest, KilledAtAnyStepWhileKeepingTheBundlePathHoldsOneWholeBundleAndTheKeptOneIsWhole) {
    const std::string package = make_package(bundle_entries("top", "1.1.0"));
    int step = 1;
    int kept_seen = 0;
    for (; step < 100; ++step) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        write_bundle(bundle_, "1.0.0");
        const bool finished = install_killed_at(package, bundle_, step, true);
        const std::string listing = tree_listing(bundle_);
        EXPECT_TRUE(listing == old_listing_ || listing == new_listing()) << "killed at step " << step;
        if (has_previous_bundle(bundle_)) {
            EXPECT_EQ(listing, new_listing()) << "killed at step " << step;
            EXPECT_EQ(tree_listing(previous_bundle(bundle_)), old_listing_) << "killed at step " << step;
            ++kept_seen;
        }
        // What a kill leaves beside the bundle, the next update clears away.
        ASSERT_TRUE(install_bundle(bytes_of(package), bundle_, {.keep_previous = true}));
        EXPECT_EQ(tree_listing(bundle_), new_listing());
        if (finished) break;
    }
    EXPECT_LT(step, 100);
    EXPECT_GE(kept_seen, 2);  // kept previous, removed, finished
}

}  // namespace
}  // namespace quorvane
