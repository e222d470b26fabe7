// Updates of a shell installed from its Debian package, and of a bundle
// handed a Debian package: which package each kind takes, from a real feed
// on the local HTTPS fault host, what each refuses before anything is
// written, and the Debian package helper run as root with packages it must
// refuse (the whole installation through pkexec and dpkg is e2e_deb_package).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "install/deb_package.hpp"
#include "install/release_statement.hpp"
#include "package_maker.hpp"
#include "quorvane/text/concat.hpp"
#include "test_support.hpp"
#include "update/deb_installer.hpp"
#include "update/package_installer.hpp"
#include "update/updater.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using update_test::quote;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A Debian package made by dpkg-deb, holding one file.
std::string make_deb(const fs::path& dir, std::string_view name, std::string_view version,
                     std::string_view architecture = debian_architecture()) {
    const fs::path root = dir / concat("deb-", name, "-", version, "-", architecture);
    fs::create_directories(root / "DEBIAN");
    fs::create_directories(root / "usr/share/doc" / name);
    update_test::write_file(root / "usr/share/doc" / name / "marker", std::string(version));
    update_test::write_file(root / "DEBIAN/control",
                            concat("Package: ", name, "\nVersion: ", version, "\nArchitecture: ", architecture,
                                   "\nMaintainer: Test <tests@quorvane.localhost>\nDescription: a test package\n"));
    const fs::path deb = root.string() + ".deb";
    EXPECT_EQ(
        update_test::run(concat("dpkg-deb --root-owner-group --build ", quote(root), " ", quote(deb), " >/dev/null")),
        0);
    return update_test::read_file(deb);
}

TEST(DebPackage, DebianVersionsOfReleases) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"1.1.0", "1.1.0"},
        {"1.1.0-beta.1", "1.1.0~beta.1"},
        {"1.0.0+a-b.2", "1.0.0+a-b.2"},
        {"2.0.0-rc-1.x+b-3", "2.0.0~rc-1.x+b-3"},
    };
    for (const auto& [release, debian] : cases) {
        EXPECT_EQ(debian_version_of(*semver::parse(release)), debian) << release;
    }
}

TEST(DebPackage, ReadsTheControlFileAndRefusesWhatIsNotADebianPackage) {
    update_test::TempDir dir;
    const std::string deb = make_deb(dir.path(), "quorvane-tessarine", "1.1.0~beta.1");
    auto control = read_deb_control(bytes_of(deb));
    ASSERT_TRUE(control) << control.error();
    EXPECT_EQ(control->package, "quorvane-tessarine");
    EXPECT_EQ(control->version, "1.1.0~beta.1");
    EXPECT_EQ(control->architecture, debian_architecture());
    EXPECT_TRUE(check_deb_control(*control, *semver::parse("1.1.0-beta.1")));

    const std::string tarball = install_test::make_package(install_test::bundle_entries("x", "1.1.0"));
    const std::string plain_ar = "!<arch>\nother/          0           0     0     644     0         `\n";
    const std::vector<std::pair<std::string, std::string>> refused{
        {tarball, "the update package is not a Debian package"},
        {plain_ar, "the update package is not a Debian package"},
        {deb.substr(0, 200), "the Debian package"},  // cut short: the archive library's text follows
        {"!<arch>\ndebian-binary   0           0     0     644     4         `\n2.0\n",
         "the Debian package holds no control member"},
    };
    for (const auto& [bytes, text] : refused) {
        auto read = read_deb_control(bytes_of(bytes));
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().starts_with(text)) << read.error();
    }
}

TEST(DebPackage, AControlFileMustNameThisPackageAtTheSignedVersionForThisMachine) {
    const auto signed_version = *semver::parse("1.1.0");
    const std::string arch(debian_architecture());
    const std::vector<std::pair<DebControl, std::string>> cases{
        {{"quorvane-tessarine", "1.1.0", arch}, ""},
        {{"quorvane-tessarine", "1.1.0", "all"}, ""},
        {{"other-package", "1.1.0", arch},
         "The update package is the Debian package other-package version 1.1.0, but it is signed as "
         "quorvane-tessarine version 1.1.0"},
        {{"quorvane-tessarine", "1.2.0", arch},
         "The update package is the Debian package quorvane-tessarine version 1.2.0, but it is signed as "
         "quorvane-tessarine version 1.1.0"},
        {{"quorvane-tessarine", "1.1.0", "s390x"},
         concat("The update package is a Debian package for the architecture s390x, not for this one (", arch, ")")},
    };
    for (const auto& [control, text] : cases) {
        auto checked = check_deb_control(control, signed_version);
        EXPECT_EQ(checked ? "" : checked.error(), text) << control.package << " " << control.version;
    }
}

// A feed on the fault host offering one package under one platform key,
// signed for a platform; updaters of either kind for it.
class DebUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<update_test::FaultHost>(dir_.path() / "host");
        key_ = update_test::make_key_pair(dir_.path(), "release");
        root_ = install_test::new_test_folder("deb-update-");
        bundle_ = root_ / "Tessarine";
        install_test::write_bundle(bundle_, "1.0.0");
        listing_ = install_test::tree_listing(bundle_);
    }
    void TearDown() override {
        host_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void publish(const std::string& package, std::string_view key, std::string_view signed_platform) {
        update_test::write_file(host_->root() / "pkg", package);
        update_test::sign(key_, host_->root() / "pkg", dir_.path() / "pkg.minisig", false,
                          update_test::release_statement("1.1.0", signed_platform));
        signature_ = update_test::base64_of(update_test::read_file(dir_.path() / "pkg.minisig"));
        update_test::write_file(host_->root() / "latest.json",
                                concat(R"({"version":"1.1.0","platforms":{")", key, R"(":{"url":")",
                                       host_->url("/files/pkg"), R"(","signature":")", signature_, R"("}}})"));
    }

    Updater updater(std::string_view kind) {
        UpdaterSettings settings{{host_->url("/files/latest.json")}, update_test::base64_of(key_.public_key_text), {}};
        HttpSettings http{std::string(updater_user_agent),
                          platform::PinnedCertificate{{"127.0.0.1"}, host_->certificate_pem()}};
        auto made = create_updater(std::move(settings),
                                   UpdateTarget{*semver::parse("1.0.0"), "linux", std::string(updater_arch_name()),
                                                std::string(kind), std::string(update_test::test_product)},
                                   bundle_, std::move(http));
        EXPECT_TRUE(made) << made.error();
        return *made;
    }

    // Checks and installs with the installer of `kind`: the bundle installer
    // for "app", for "deb" the Debian package installer whose privileged
    // step only records what it was handed.
    Result<void> check_and_install(std::string_view kind) {
        const Updater chosen = updater(kind);
        auto record = check_for_update(chosen);
        if (!record) return fail(std::move(record.error()));
        if (!*record) return fail(std::string("no update offered"));
        const PackageInstaller install =
            kind == "deb" ? deb_installer([this](std::span<const std::uint8_t> package, const std::string& signature) {
                handed_ = {std::string(package.begin(), package.end()), signature};
                return Result<void>{};
            })
                          : bundle_installer({});
        return download_and_install(chosen, **record, install);
    }

    std::string arch_key(std::string_view kind = "") const {
        return kind.empty() ? concat("linux-", updater_arch_name()) : concat("linux-", updater_arch_name(), "-", kind);
    }

    update_test::TempDir dir_;
    std::unique_ptr<update_test::FaultHost> host_;
    update_test::KeyPair key_;
    fs::path root_;
    fs::path bundle_;
    std::string listing_;
    std::string signature_;
    std::optional<std::pair<std::string, std::string>> handed_;  // package and signature
};

TEST_F(DebUpdateTest, AShellFromTheDebianPackageInstallsTheDebianPackageThroughItsHelper) {
    const std::string deb = make_deb(dir_.path(), "quorvane-tessarine", "1.1.0");
    publish(deb, arch_key("deb"), arch_key("deb"));
    auto installed = check_and_install("deb");
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(handed_);
    EXPECT_EQ(handed_->first, deb);
    EXPECT_EQ(handed_->second, signature_);
    EXPECT_EQ(install_test::tree_listing(bundle_), listing_);
}

TEST_F(DebUpdateTest, EachKindRefusesThePackagesOfTheOtherAndChangesNothing) {
    update_test::TempDir debs;
    const std::string tarball = install_test::make_package(install_test::bundle_entries("x", "1.1.0"));
    const std::string deb = make_deb(debs.path(), "quorvane-tessarine", "1.1.0");
    struct Case {
        std::string what;
        std::string kind;
        std::string package;
        std::string key;
        std::string signed_platform;
        std::string error;
    };
    const std::string none_found = "None of the fallback platforms `[\"" + arch_key("app") + "\", \"" + arch_key() +
                                   "\"]` were found in the response `platforms` object";
    const std::vector<Case> cases{
        {"a bundle offered only the Debian package", "app", deb, arch_key("deb"), arch_key("deb"), none_found},
        {"a bundle handed a Debian package under the generic key", "app", deb, arch_key(), arch_key(),
         std::string(deb_for_bundle_error)},
        {"a Debian-package shell offered the bundle package under the generic key", "deb", tarball, arch_key(),
         arch_key("app"),
         concat("The update package is signed for the platform ", arch_key("app"), ", not for this one (",
                arch_key("deb"), ")")},
        {"a Debian-package shell offered a bundle package signed for every kind", "deb", tarball, arch_key(),
         arch_key(), std::string(not_a_deb_error)},
        {"a Debian-package shell offered a signed package of another name", "deb",
         make_deb(debs.path(), "other-package", "1.1.0"), arch_key("deb"), arch_key("deb"),
         "The update package is the Debian package other-package version 1.1.0, but it is signed as "
         "quorvane-tessarine version 1.1.0"},
        {"a Debian-package shell offered a signed package of another version", "deb",
         make_deb(debs.path(), "quorvane-tessarine", "1.0.5"), arch_key("deb"), arch_key("deb"),
         "The update package is the Debian package quorvane-tessarine version 1.0.5, but it is signed as "
         "quorvane-tessarine version 1.1.0"},
    };
    for (const auto& c : cases) {
        handed_.reset();
        publish(c.package, c.key, c.signed_platform);
        auto installed = check_and_install(c.kind);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error(), c.error) << c.what;
        EXPECT_FALSE(handed_) << c.what;
        EXPECT_EQ(install_test::tree_listing(bundle_), listing_) << c.what;
    }
}

TEST_F(DebUpdateTest, TheKindChoosesTheInstaller) {
    // A bundle installer refuses a .deb before it unpacks anything; the
    // Debian installer refuses anything else before it runs anything.
    const std::string deb = make_deb(dir_.path(), "quorvane-tessarine", "1.1.0");
    UpdateRecord record;
    record.version = "1.1.0";
    record.bundle_path = bundle_;
    auto as_bundle = make_package_installer("app")(bytes_of(deb), record);
    ASSERT_FALSE(as_bundle);
    EXPECT_EQ(as_bundle.error(), deb_for_bundle_error);
    const std::string tarball = install_test::make_package(install_test::bundle_entries("x", "1.1.0"));
    auto as_deb = make_package_installer("deb")(bytes_of(tarball), record);
    ASSERT_FALSE(as_deb);
    EXPECT_EQ(as_deb.error(), not_a_deb_error);
    EXPECT_EQ(install_test::tree_listing(bundle_), listing_);
}

// Runs a command line; its output (standard error included) and exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {"", -1};
    std::array<char, 4096> buffer{};
    while (std::size_t got = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
    const int status = pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The helper as root, handed packages it must refuse: it says why on one
// line and never runs dpkg (the package it names stays unknown to dpkg).
TEST(DebHelper, RefusesWhatIsNotASignedNewerReleaseOfThisPackage) {
    const fs::path secret = DEV_RELEASE_KEY;
    const fs::path public_key = fs::path(secret).replace_extension(".pub");
    if (!fs::exists(public_key) || update_test::base64_of(update_test::read_file(public_key)) != HELPER_PUBKEY) {
        GTEST_SKIP() << "the helper trusts another key than the development key";
    }
    const update_test::KeyPair key{public_key, secret, update_test::read_file(public_key)};
    update_test::TempDir dir;
    const std::string newer = concat(semver::parse(HELPER_VERSION)->major + 1, ".0.0");
    const std::string deb_key = concat("linux-", updater_arch_name(), "-deb");
    // A package that is not this one: dpkg would install it without a word.
    const std::string other = make_deb(dir.path(), "quorvane-helper-test-other", newer);
    const std::string own = make_deb(dir.path(), "quorvane-tessarine", newer);
    // The signature line and the package, signed for `platform` as
    // `version`; one byte of the package changed after signing when asked.
    auto input = [&](const std::string& name, const std::string& package, const std::string& platform,
                     const std::string& version, bool altered = false) {
        update_test::write_file(dir.path() / name, package);
        update_test::sign(key, dir.path() / name, dir.path() / (name + ".minisig"), false,
                          update_test::release_statement(version, platform));
        std::string bytes = package;
        if (altered) bytes[bytes.size() / 2] ^= 0x01;
        const fs::path file = dir.path() / (name + ".input");
        update_test::write_file(
            file, update_test::base64_of(update_test::read_file(dir.path() / (name + ".minisig"))) + "\n" + bytes);
        return file;
    };
    const std::string prefix = "quorvane-install-deb: ";
    struct Case {
        fs::path input;
        std::string text;
    };
    const std::vector<Case> cases{
        {input("other", other, deb_key, newer),
         concat(prefix,
                "refusing the update package: The update package is the Debian package "
                "quorvane-helper-test-other version ",
                newer, ", but it is signed as quorvane-tessarine version ", newer)},
        {input("bundle-signed", own, concat("linux-", updater_arch_name(), "-app"), newer),
         concat(prefix, "refusing the update package: The update package is signed for the platform linux-",
                updater_arch_name(), "-app, not for this one (", deb_key, ")")},
        {input("old", make_deb(dir.path(), "quorvane-tessarine", HELPER_VERSION), deb_key, HELPER_VERSION),
         concat(prefix, "refusing the update package: The update package is signed as version ", HELPER_VERSION,
                ", which is not newer than the installed version ", HELPER_VERSION)},
        {input("altered", own, deb_key, newer, true),
         concat(prefix, "refusing the update package: The signature verification failed")},
    };
    const bool root = geteuid() == 0;
    for (const auto& c : cases) {
        auto [out, status] = run(concat(DEB_HELPER, " <", quote(c.input)));
        EXPECT_EQ(status, 1) << out;
        EXPECT_EQ(out, (root ? c.text : prefix + "installing a Debian package needs root; run through pkexec") + "\n");
    }
    auto [out, status] = run(concat(DEB_HELPER, " extra </dev/null"));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out.starts_with(prefix + "usage: quorvane-install-deb")) << out;
    EXPECT_NE(run("dpkg-query -W quorvane-helper-test-other").second, 0);
}

}  // namespace
}  // namespace quorvane
