// The whole update path with the real installer: a signed package served by
// the local HTTPS fault host, checked, downloaded, verified and installed
// over a bundle on disk.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "install/bundle_install.hpp"
#include "package_maker.hpp"
#include "quorvane/text/concat.hpp"
#include "test_support.hpp"
#include "update/package_installer.hpp"
#include "update/updater.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class UpdateInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<update_test::FaultHost>(dir_.path() / "host");
        key_ = update_test::make_key_pair(dir_.path(), "release");
        root_ = install_test::new_test_folder("update-install-");
        bundle_ = root_ / "Tessarine";
        install_test::write_bundle(bundle_, "1.0.0");
    }
    void TearDown() override {
        host_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Serves `package` signed with the release key and a feed offering it;
    // the updater for that feed.
    Updater publish(const std::string& package) {
        update_test::write_file(host_->root() / "pkg.tar.gz", package);
        update_test::sign(key_, host_->root() / "pkg.tar.gz", dir_.path() / "pkg.minisig", false,
                          update_test::release_statement("1.1.0"));
        const std::string signature = update_test::base64_of(update_test::read_file(dir_.path() / "pkg.minisig"));
        update_test::write_file(host_->root() / "latest.json",
                                concat(R"({"version":"1.1.0","platforms":{"linux-x86_64-app":{"url":")",
                                       host_->url("/files/pkg.tar.gz"), R"(","signature":")", signature, R"("}}})"));
        UpdaterSettings settings{{host_->url("/files/latest.json")}, update_test::base64_of(key_.public_key_text), {}};
        HttpSettings http{std::string(updater_user_agent),
                          platform::PinnedCertificate{{"127.0.0.1"}, host_->certificate_pem()}};
        auto updater = create_updater(
            std::move(settings),
            UpdateTarget{*semver::parse("1.0.0"), "linux", "x86_64", "app", std::string(update_test::test_product)},
            bundle_, std::move(http));
        EXPECT_TRUE(updater) << updater.error();
        return *updater;
    }

    std::expected<void, std::string> check_and_install(const Updater& updater) {
        auto record = check_for_update(updater);
        if (!record) return std::unexpected(record.error());
        if (!*record) return std::unexpected("no update offered");
        return download_and_install(updater, **record, bundle_installer({}));
    }

    update_test::TempDir dir_;
    std::unique_ptr<update_test::FaultHost> host_;
    update_test::KeyPair key_;
    fs::path root_;
    fs::path bundle_;
};

TEST_F(UpdateInstallTest, ASignedPackageReplacesTheBundle) {
    auto installed = check_and_install(publish(install_test::make_package(install_test::bundle_entries("x", "1.1.0"))));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(update_test::read_file(bundle_ / "share/version"), "1.1.0");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator{}), 1);
}

TEST_F(UpdateInstallTest, ASignedButHostilePackageIsRefusedAndTheBundleKept) {
    auto entries = install_test::bundle_entries("x", "1.1.0");
    entries.push_back(install_test::symlink_entry("x/share/escape", "../../.."));
    const std::string before = install_test::tree_listing(bundle_);
    auto installed = check_and_install(publish(install_test::make_package(entries)));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "the update package holds a symlink that leaves its folder: x/share/escape -> ../../..");
    EXPECT_EQ(install_test::tree_listing(bundle_), before);
}

}  // namespace
}  // namespace quorvane
