// The not-writable bundle: an unprivileged user's update goes through
// pkexec and the bundle's helper; with no authentication agent it fails
// with the one text and touches nothing. The helper itself, run as root,
// replaces only the bundle it lies in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "install/bundle_install.hpp"
#include "install/previous_bundle.hpp"
#include "package_maker.hpp"
#include "test_support.hpp"
#include "update/privileged_install.hpp"

namespace quorvane {
namespace {

using namespace install_test;
using update_test::quote;
namespace fs = std::filesystem;

// Runs a command line; its standard output (with its standard error when
// asked) and exit status.
std::pair<std::string, int> run(const std::string& command, bool with_errors = true) {
    std::string out;
    FILE* pipe = popen((command + (with_errors ? " 2>&1" : "")).c_str(), "r");
    if (pipe == nullptr) return {"", -1};
    std::array<char, 4096> buffer{};
    while (std::size_t got = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
    const int status = pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class PrivilegedTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = new_test_folder("privileged-test-");
        // A bundle path with a quote and a space: passed as one argument.
        folder_ = root_ / "Ann's apps";
        bundle_ = folder_ / "Tessarine";
        write_bundle(bundle_, "1.0.0");
        fs::copy_file(INSTALL_HELPER, bundle_ / "bin" / install_helper_name);
        listing_ = tree_listing(bundle_);
        package_ = root_ / "package.tar.gz";
        std::ofstream(package_, std::ios::binary) << make_package(bundle_entries("top", "1.1.0"));
        fs::permissions(package_, static_cast<fs::perms>(0644));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path root_, folder_, bundle_, package_;
    std::string listing_;
};

TEST_F(PrivilegedTest, AnUnprivilegedUserWithoutAnAuthenticationAgentGetsTheTextAndKeepsTheBundle) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to make a bundle owned by root";
    if (run("command -v pkexec").second != 0) GTEST_SKIP() << "pkexec is not installed";
    // The folder and the bundle belong to root; the update runs as nobody.
    auto [out, status] = run(std::string("setpriv --reuid=nobody --regid=nogroup --clear-groups ") + INSTALL_AS_USER +
                                 " " + quote(package_) + " " + quote(bundle_),
                             false);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "Failed to move the new app into place\n");
    EXPECT_EQ(tree_listing(bundle_), listing_);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 1);
}

TEST_F(PrivilegedTest, WithoutAPrivilegedStepTheUpdateFailsWithTheText) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to make a bundle owned by root";
    // A missing pkexec is the same failure as a refused one.
    auto [out, status] = run(std::string("setpriv --reuid=nobody --regid=nogroup --clear-groups "
                                         "env PATH=/nonexistent ") +
                             INSTALL_AS_USER + " " + quote(package_) + " " + quote(bundle_));
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "Failed to move the new app into place\n");
    EXPECT_EQ(tree_listing(bundle_), listing_);
}

TEST_F(PrivilegedTest, TheHelperReplacesOnlyTheBundleItLiesIn) {
    const fs::path helper = bundle_ / "bin" / install_helper_name;
    const fs::path other = root_ / "other";
    write_bundle(other, "1.0.0");
    const std::string other_listing = tree_listing(other);
    const fs::path link = root_ / "link.tar.gz";
    fs::create_symlink(package_, link);

    const struct {
        const char* name;
        std::string arguments;
        const char* error;
    } refused[] = {
        {"no arguments", "", "usage: quorvane-install-bundle <package file> <bundle>"},
        {"another bundle", quote(package_) + " " + quote(other), "only the bundle this helper lies in"},
        {"its bundle by another name", quote(package_) + " " + quote(bundle_ / "bin" / ".."),
         "only the bundle this helper lies in"},
        {"a relative package", "package.tar.gz " + quote(bundle_), "the package path must be absolute"},
        {"a package through a symlink", quote(link) + " " + quote(bundle_), "cannot open the package"},
        {"a folder as package", quote(root_) + " " + quote(bundle_), "is not a plain file"},
    };
    for (const auto& row : refused) {
        auto [out, status] = run(quote(helper) + " " + row.arguments);
        EXPECT_EQ(status, 1) << row.name << ": " << out;
        EXPECT_NE(out.find(row.error), std::string::npos) << row.name << ": " << out;
        EXPECT_EQ(tree_listing(bundle_), listing_) << row.name;
        EXPECT_EQ(tree_listing(other), other_listing) << row.name;
    }

    auto [out, status] = run(quote(helper) + " " + quote(package_) + " " + quote(bundle_));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(fs::read_symlink(bundle_ / "share/current"), "only-1.1.0");
    // Beside the new bundle only the previous one, kept whole until the next
    // update (the shell may not remove it from a folder of root's).
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 2);
    EXPECT_EQ(tree_listing(previous_bundle(bundle_)), listing_);
}

}  // namespace
}  // namespace quorvane
