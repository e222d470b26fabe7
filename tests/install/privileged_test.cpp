// The not-writable bundle: an unprivileged user's update goes through
// pkexec and the bundle's helper; with no authentication agent it fails
// with the one text and touches nothing. The helper itself, the real
// binary run as root, trusts nothing it is handed: it replaces only the
// bundle it lies in, only when no other user could move it, and only with
// a package that verifies against the build's key as a newer release of
// this product.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <optional>
#include <string>

#include "install/bundle_install.hpp"
#include "install/previous_bundle.hpp"
#include "install/release_statement.hpp"
#include "install/root_owned_path.hpp"
#include "package_maker.hpp"
#include "quorvane/semver/semver.hpp"
#include "quorvane/text/concat.hpp"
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

std::string as_nobody(const std::string& command) {
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups " + command;
}

// The key the helper was built with, when the tests hold its secret half
// (the development key of scripts/configure.sh).
std::optional<update_test::KeyPair> helper_key() {
    const fs::path secret = DEV_RELEASE_KEY;
    const fs::path public_key = fs::path(secret).replace_extension(".pub");
    if (!fs::exists(secret) || !fs::exists(public_key)) return {};
    const std::string text = update_test::read_file(public_key);
    if (update_test::base64_of(text) != HELPER_PUBKEY) return {};
    return update_test::KeyPair{public_key, secret, text};
}

// A new folder that only root may change, as may every folder above it
// (what the helper demands of a bundle's place), wherever the checkout lies
// (a clone under /tmp, whose folders every user may write to, included): in
// /var/cache, readable by all. Why there is none, when there is none.
std::expected<fs::path, std::string> new_root_only_folder(const std::string& prefix) {
    const fs::path parent = "/var/cache";
    if (getuid() != 0) return std::unexpected("only root makes a folder that only root may change");
    if (auto held = check_root_owned_path(parent); !held) {
        return std::unexpected(concat("no folder only root may change: ", held.error()));
    }
    std::string pattern = (parent / ("quorvane-test-" + prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(concat("cannot make a folder in ", parent.string(), ": ", std::strerror(errno)));
    }
    fs::permissions(pattern, static_cast<fs::perms>(0755));
    return fs::path(pattern);
}

// A version that ranks above or below the helper's own.
std::string newer_than_helper() { return concat(semver::parse(HELPER_VERSION)->major + 1, ".0.0"); }

std::string this_platform() { return concat("linux-", updater_arch_name(), "-app"); }

class PrivilegedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As root the bundle lies where only root may change it, as an
        // administrator's would; another user's tests that need root skip.
        if (getuid() == 0) {
            auto folder = new_root_only_folder("privileged-");
            if (!folder) GTEST_SKIP() << folder.error();
            root_ = *folder;
        } else {
            root_ = new_test_folder("privileged-test-");
        }
        // A bundle path with a quote and a space: passed as one argument.
        folder_ = root_ / "Ann's apps";
        bundle_ = folder_ / "Tessarine";
        write_bundle(bundle_, "1.0.0");
        fs::copy_file(INSTALL_HELPER, bundle_ / "bin" / install_helper_name);
        helper_ = bundle_ / "bin" / install_helper_name;
        listing_ = tree_listing(bundle_);
        package_ = root_ / "package.tar.gz";
        package_bytes_ = make_package(bundle_entries("top", "1.1.0"));
        update_test::write_file(package_, package_bytes_);
        fs::permissions(package_, static_cast<fs::perms>(0644));
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    // The base64 signature of `bytes` made with `key` and `comment`, as the
    // feed carries it.
    std::string signature_of(const update_test::KeyPair& key, const std::string& bytes, const std::string& comment) {
        const fs::path file = root_ / "signed.tar.gz";
        update_test::write_file(file, bytes);
        update_test::sign(key, file, root_ / "signed.minisig", false, comment);
        return update_test::base64_of(update_test::read_file(root_ / "signed.minisig"));
    }

    // Runs the helper on its own bundle with `input` on its standard input
    // (a pipe); its output and exit status.
    std::pair<std::string, int> run_helper(const std::string& input) {
        update_test::write_file(root_ / "input", input);
        return run("cat " + quote(root_ / "input") + " | " + quote(helper_) + " " + quote(bundle_));
    }

    // The bundle as it was and nothing left beside it.
    void expect_untouched(const std::string& row) {
        EXPECT_EQ(tree_listing(bundle_), listing_) << row;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 1) << row;
    }

    fs::path root_, folder_, bundle_, helper_, package_;
    std::string package_bytes_, listing_;
};

TEST_F(PrivilegedTest, AnUnprivilegedUserWithoutAnAuthenticationAgentGetsTheTextAndKeepsTheBundle) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to make a bundle owned by root";
    if (run("command -v pkexec").second != 0) GTEST_SKIP() << "pkexec is not installed";
    // The folder and the bundle belong to root; the update runs as nobody.
    auto [out, status] =
        run(as_nobody(std::string(INSTALL_AS_USER) + " " + quote(package_) + " " + quote(bundle_) + " c2lnbmF0dXJl"),
            false);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "Failed to move the new app into place\n");
    expect_untouched("no agent");
}

TEST_F(PrivilegedTest, WithoutAPrivilegedStepTheUpdateFailsWithTheText) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to make a bundle owned by root";
    // A missing pkexec is the same failure as a refused one; the log says why.
    const fs::path missing = root_ / "no-such-folder" / "pkexec";
    auto [out, status] = run(as_nobody(std::string(INSTALL_AS_USER) + " " + quote(package_) + " " + quote(bundle_) +
                                       " c2lnbmF0dXJl " + quote(missing)));
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, concat("the privileged step failed: could not run ", missing.string(),
                          ": No such file or directory (os error 2)\n", "Failed to move the new app into place\n"));
    expect_untouched("no pkexec");
}

TEST_F(PrivilegedTest, TheShellHandsTheHelperTheSignatureAndThePackageAndNothingToAHelperOthersCouldReplace) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to make a bundle owned by root";
    // A pkexec of the test's own records what it is given and refuses.
    const fs::path fake_bin = root_ / "fake-bin";
    const fs::path capture = root_ / "capture";
    fs::create_directories(fake_bin);
    fs::create_directories(capture);
    fs::permissions(capture, fs::perms::all);
    update_test::write_file(fake_bin / "pkexec", concat("#!/bin/sh\nprintf '%s\\n' \"$@\" > ", quote(capture / "args"),
                                                        "\ncat > ", quote(capture / "input"), "\nexit 1\n"));
    fs::permissions(fake_bin / "pkexec", static_cast<fs::perms>(0755));
    const std::string update = as_nobody(std::string(INSTALL_AS_USER) + " " + quote(package_) + " " + quote(bundle_) +
                                         " c2lnbmF0dXJl " + quote(fake_bin / "pkexec"));
    const std::string refused = concat("the privileged step failed: pkexec ", helper_.string(),
                                       " failed with exit status 1\nFailed to move the new app into place\n");

    auto [out, status] = run(update);
    EXPECT_EQ(out, refused);
    EXPECT_EQ(update_test::read_file(capture / "args"),
              concat("--disable-internal-agent\n", helper_.string(), "\n", bundle_.string(), "\n"));
    EXPECT_TRUE(update_test::read_file(capture / "input") == "c2lnbmF0dXJl\n" + package_bytes_);
    expect_untouched("recorded");

    // A helper that another user could have replaced is never run as root.
    fs::remove(capture / "args");
    for (const auto& [path, mode] : {std::pair{bundle_ / "bin", 0777}, std::pair{helper_, 0775}}) {
        const auto before = fs::status(path).permissions();
        fs::permissions(path, static_cast<fs::perms>(mode));
        auto [refused_out, refused_status] = run(update);
        fs::permissions(path, before);
        EXPECT_EQ(refused_status, 1) << path;
        EXPECT_TRUE(refused_out.starts_with(
            concat("the privileged step failed: refusing to run ", helper_.string(), " as root: ")))
            << refused_out;
        EXPECT_TRUE(refused_out.ends_with("\nFailed to move the new app into place\n")) << refused_out;
        EXPECT_FALSE(fs::exists(capture / "args")) << path << ": pkexec was run";
    }

    // The shell's own pkexec is /usr/bin/pkexec, whatever PATH puts first:
    // a pkexec in a folder of the user's is never run.
    auto [path_out, path_status] =
        run(as_nobody("env PATH=" + quote(fake_bin) + ":/usr/bin:/bin " + std::string(INSTALL_AS_USER) + " " +
                      quote(package_) + " " + quote(bundle_) + " c2lnbmF0dXJl"));
    EXPECT_EQ(path_status, 1) << path_out;
    EXPECT_FALSE(fs::exists(capture / "args")) << "the pkexec found through PATH was run: " << path_out;
    const std::string by_path =
        fs::exists(pkexec_program)
            ? concat("the privileged step failed: pkexec ", helper_.string(), " failed with exit status ")
            : concat("the privileged step failed: could not run ", pkexec_program, ": ");
    EXPECT_NE(path_out.find(by_path), std::string::npos) << path_out;
    EXPECT_TRUE(path_out.ends_with("\nFailed to move the new app into place\n")) << path_out;
    expect_untouched("PATH");
}

TEST_F(PrivilegedTest, TheHelperReplacesOnlyTheBundleItLiesIn) {
    const fs::path other = root_ / "other";
    write_bundle(other, "1.0.0");
    const std::string other_listing = tree_listing(other);

    const struct {
        const char* name;
        std::string command;
        const char* error;
    } refused[] = {
        {"no arguments", quote(helper_), "usage: quorvane-install-bundle <bundle>"},
        {"two arguments", quote(helper_) + " " + quote(package_) + " " + quote(bundle_),
         "usage: quorvane-install-bundle <bundle>"},
        {"another bundle", quote(helper_) + " " + quote(other) + " < " + quote(package_),
         "only the bundle this helper lies in"},
        {"its bundle by another name", quote(helper_) + " " + quote(bundle_ / "bin" / "..") + " < " + quote(package_),
         "only the bundle this helper lies in"},
        {"a device as input", quote(helper_) + " " + quote(bundle_) + " < /dev/zero",
         "the signature and the package must come on standard input, from a pipe or a plain file"},
        {"a folder as input", quote(helper_) + " " + quote(bundle_) + " < " + quote(root_),
         "the signature and the package must come on standard input, from a pipe or a plain file"},
        {"an empty input", "true | " + quote(helper_) + " " + quote(bundle_),
         "the input does not begin with the package's signature on a line of its own"},
        {"an endless first line of input",
         "head -c 100000 /dev/zero | tr '\\0' A | " + quote(helper_) + " " + quote(bundle_),
         "the input does not begin with the package's signature on a line of its own"},
    };
    for (const auto& row : refused) {
        // The input is read only once the bundle is known to be root's.
        if (getuid() != 0 && std::string_view(row.name).find("input") != std::string_view::npos) continue;
        auto [out, status] = run(row.command);
        EXPECT_EQ(status, 1) << row.name << ": " << out;
        EXPECT_NE(out.find(row.error), std::string::npos) << row.name << ": " << out;
        EXPECT_EQ(tree_listing(other), other_listing) << row.name;
        expect_untouched(row.name);
    }
}

TEST_F(PrivilegedTest, TheHelperInstallsOnlyWhatVerifiesAsANewerReleaseOfThisProduct) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to make a bundle owned by root";
    const auto key = helper_key();
    if (!key) GTEST_SKIP() << "the build trusts another update key than the development key " << DEV_RELEASE_KEY;
    const fs::path keys = root_ / "keys";
    fs::create_directories(keys);
    const update_test::KeyPair other_key = update_test::make_key_pair(keys, "other");
    const std::string newer = newer_than_helper();
    const std::string good_signature =
        signature_of(*key, package_bytes_, update_test::release_statement(newer, this_platform(), HELPER_PRODUCT));
    const std::string swapped = make_package(bundle_entries("top", "6.6.6"));
    // An ar archive that begins as a Debian package does.
    const std::string debian_package = "!<arch>\ndebian-binary   0           0     0     644     4         `\n2.0\n";
    ASSERT_LT(semver::compare(*semver::parse("0.0.1"), *semver::parse(HELPER_VERSION)), 0);

    const struct {
        const char* name;
        std::string input;
        std::string error;
    } refused[] = {
        {"an unsigned package", package_bytes_, "refusing the update package: Invalid symbol 31, offset 0."},
        {"an empty signature line", "\n" + package_bytes_,
         "refusing the update package: Invalid encoding in minisign data"},
        {"a package signed by another key",
         signature_of(other_key, package_bytes_,
                      update_test::release_statement(newer, this_platform(), HELPER_PRODUCT)) +
             "\n" + package_bytes_,
         "refusing the update package: The signature was created with a different key than the one provided"},
        {"a validly signed older version",
         signature_of(*key, package_bytes_, update_test::release_statement("0.0.1", this_platform(), HELPER_PRODUCT)) +
             "\n" + package_bytes_,
         concat("refusing the update package: The update package is signed as version 0.0.1, which is not newer "
                "than the installed version ",
                HELPER_VERSION)},
        {"a validly signed package of the installed version",
         signature_of(*key, package_bytes_,
                      update_test::release_statement(HELPER_VERSION, this_platform(), HELPER_PRODUCT)) +
             "\n" + package_bytes_,
         concat("refusing the update package: The update package is signed as version ", HELPER_VERSION,
                ", which is not newer than the installed version ", HELPER_VERSION)},
        {"a package swapped after the shell verified it", good_signature + "\n" + swapped,
         "refusing the update package: The signature verification failed"},
        {"a validly signed package of another product",
         signature_of(*key, package_bytes_,
                      update_test::release_statement(newer, this_platform(), "com.quorvane.other")) +
             "\n" + package_bytes_,
         concat("refusing the update package: The update package is signed for the product com.quorvane.other, not "
                "for ",
                HELPER_PRODUCT)},
        {"a validly signed package of another architecture",
         signature_of(*key, package_bytes_,
                      update_test::release_statement(newer, "linux-sparc64-app", HELPER_PRODUCT)) +
             "\n" + package_bytes_,
         concat("refusing the update package: The update package is signed for the platform linux-sparc64-app, not "
                "for this one (linux-",
                updater_arch_name(), ")")},
        {"a validly signed Debian package",
         signature_of(
             *key, debian_package,
             update_test::release_statement(newer, concat("linux-", updater_arch_name(), "-deb"), HELPER_PRODUCT)) +
             "\n" + debian_package,
         "refusing the update package: it is a Debian package, which the system's package manager installs; a "
         "bundle is replaced only by a bundle package"},
        {"a validly signed package without a release statement",
         signature_of(*key, package_bytes_, "") + "\n" + package_bytes_,
         "refusing the update package: The update package's signature names no release: its trusted comment `"},
    };
    for (const auto& row : refused) {
        auto [out, status] = run_helper(row.input);
        EXPECT_EQ(status, 1) << row.name << ": " << out;
        EXPECT_TRUE(out.starts_with("quorvane-install-bundle: " + row.error)) << row.name << ": " << out;
        expect_untouched(row.name);
    }

    // A bundle that a user other than root could move: its folder or one
    // further up writable by others or by a group, or owned by another user.
    const std::string must = "; the bundle and every folder above it must belong to root and be writable by root only";
    const struct {
        const char* name;
        fs::path path;
        int mode;  // -1: chown to nobody instead
        std::string reason;
    } unsafe[] = {
        {"the bundle's folder writable by all", folder_, 0777, "may be written by every user"},
        {"the bundle's folder writable by its group", folder_, 0775, "may be written by its group"},
        {"a folder further up writable by all, sticky", root_, 01777, "may be written by every user"},
        {"the bundle's folder owned by another user", folder_, -1, "belongs to the user with id 65534, not to root"},
        {"the bundle owned by another user", bundle_, -1, "belongs to the user with id 65534, not to root"},
    };
    for (const auto& row : unsafe) {
        struct stat before {};
        ASSERT_EQ(lstat(row.path.c_str(), &before), 0);
        if (row.mode >= 0) {
            ASSERT_EQ(chmod(row.path.c_str(), static_cast<mode_t>(row.mode)), 0);
        } else {
            ASSERT_EQ(lchown(row.path.c_str(), 65534, 65534), 0);
        }
        auto [out, status] = run_helper(good_signature + "\n" + package_bytes_);
        ASSERT_EQ(chmod(row.path.c_str(), before.st_mode & 07777), 0);
        ASSERT_EQ(lchown(row.path.c_str(), before.st_uid, before.st_gid), 0);
        EXPECT_EQ(status, 1) << row.name << ": " << out;
        EXPECT_EQ(
            out, concat("quorvane-install-bundle: refusing to replace ", bundle_.string(), ": ", row.path.string(), " ",
                        row.reason, ", so a user other than root could change it", must, "\n"))
            << row.name;
        expect_untouched(row.name);
    }

    // What the shell hands over for a newer release: installed, through a
    // pipe and from a plain file alike.
    auto [out, status] = run_helper(good_signature + "\n" + package_bytes_);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(fs::read_symlink(bundle_ / "share/current"), "only-1.1.0");
    // Beside the new bundle only the previous one, kept whole until the next
    // update (the shell may not remove it from a folder of root's).
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 2);
    EXPECT_EQ(tree_listing(previous_bundle(bundle_)), listing_);
    fs::copy_file(INSTALL_HELPER, helper_, fs::copy_options::overwrite_existing);
    const std::string newest = concat(semver::parse(newer)->major + 1, ".0.0");
    const std::string next = make_package(bundle_entries("top", "1.2.0"));
    update_test::write_file(
        root_ / "input",
        signature_of(*key, next, update_test::release_statement(newest, this_platform(), HELPER_PRODUCT)) + "\n" +
            next);
    auto [file_out, file_status] = run(quote(helper_) + " " + quote(bundle_) + " < " + quote(root_ / "input"));
    EXPECT_EQ(file_status, 0) << file_out;
    EXPECT_EQ(fs::read_symlink(bundle_ / "share/current"), "only-1.2.0");
}

}  // namespace
}  // namespace quorvane
