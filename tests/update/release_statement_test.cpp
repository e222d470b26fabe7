// The signed release statement: its strict form, and the updater refusing a
// package whose statement does not fit the feed's offer or this build, with
// packages signed by the real minisign and served by the local fault host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "install/release_statement.hpp"
#include "quorvane/text/concat.hpp"
#include "test_support.hpp"
#include "update/updater.hpp"

namespace quorvane {
namespace {

using namespace update_test;

TEST(ReleaseStatement, ReadsOnlyTheStrictForm) {
    const std::string not_a_statement =
        "is not of the form `quorvane-release product=<product> version=<version> "
        "platform=<platform>`";
    struct Row {
        std::string comment;
        std::string expected;  // "<product> <version> <platform>" or a part of the error text
    };
    const std::vector<Row> rows = {
        {"quorvane-release product=com.quorvane.tessarine version=1.1.0 platform=linux-x86_64-app",
         "com.quorvane.tessarine 1.1.0 linux-x86_64-app"},
        {"quorvane-release product=com.quorvane.tessarine version=2.0.0-rc.1+b.7 platform=linux-x86_64",
         "com.quorvane.tessarine 2.0.0-rc.1+b.7 linux-x86_64"},
        // Later release tools may add fields after the three.
        {"quorvane-release product=a.b version=1.1.0 platform=linux-x86_64-app channel=beta build-id=7f3a",
         "a.b 1.1.0 linux-x86_64-app"},
        {"timestamp:1700000000\tfile:tessarine-1.1.0.tar.gz\thashed", not_a_statement},
        {"", not_a_statement},
        {"quorvane-release", not_a_statement},
        {"quorvane-release product=a.b version=1.1.0", not_a_statement},
        {"quorvane-release version=1.1.0 product=a.b platform=linux-x86_64-app", not_a_statement},
        {"quorvane-release product=a.b version=v1.1.0 platform=linux-x86_64-app", not_a_statement},
        {"quorvane-release product=a.b version=1.1 platform=linux-x86_64-app", not_a_statement},
        {"quorvane-release product=a.b  version=1.1.0 platform=linux-x86_64-app", not_a_statement},
        {"quorvane-release product=a.b version=1.1.0 platform=linux-x86_64-app ", not_a_statement},
        {" quorvane-release product=a.b version=1.1.0 platform=linux-x86_64-app", not_a_statement},
        {"Quorvane-release product=a.b version=1.1.0 platform=linux-x86_64-app", not_a_statement},
        {"quorvane-release product= version=1.1.0 platform=linux-x86_64-app", not_a_statement},
        {"quorvane-release product=a/b version=1.1.0 platform=linux-x86_64-app", not_a_statement},
        {"quorvane-release product=a.b version=1.1.0 platform=linux/x86_64", not_a_statement},
        {"quorvane-release product=a.b version=1.1.0 platform=linux-x86_64-app version=9.0.0", not_a_statement},
        {"quorvane-release product=a.b version=1.1.0 platform=linux-x86_64-app extra", not_a_statement},
        {"quorvane-release product=a.b version=1.1.0 platform=linux-x86_64-app note=a=b note=c", not_a_statement},
    };
    for (const auto& row : rows) {
        auto statement = read_release_statement(row.comment);
        const std::string actual =
            statement ? concat(statement->product, " ", semver::to_string(statement->version), " ", statement->platform)
                      : statement.error();
        EXPECT_NE(actual.find(row.expected), std::string::npos) << row.comment << "\n  actual: " << actual;
    }
}

TEST(ReleaseStatement, TheHelpersPlatformRuleTakesAnyPackageKindOfItsSystem) {
    ReleaseExpectation helper{.product = "a.b",
                              .os = "linux",
                              .arch = "x86_64",
                              .package_kind = {},
                              .installed = *semver::parse("1.0.0"),
                              .offered = {}};
    for (const char* platform : {"linux-x86_64", "linux-x86_64-app", "linux-x86_64-deb"}) {
        EXPECT_TRUE(
            check_release_statement(concat("quorvane-release product=a.b version=1.1.0 platform=", platform), helper))
            << platform;
    }
    for (const char* platform : {"linux-aarch64", "linux-x86_64-", "linux-x86_640", "darwin-x86_64-app"}) {
        auto refused =
            check_release_statement(concat("quorvane-release product=a.b version=1.1.0 platform=", platform), helper);
        ASSERT_FALSE(refused) << platform;
        EXPECT_EQ(refused.error(), concat("The update package is signed for the platform ", platform,
                                          ", not for this one (linux-x86_64)"));
    }
}

class UpdaterReleaseStatementTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        host_ = std::make_unique<FaultHost>(dir_->path() / "host");
        key_ = make_key_pair(dir_->path(), "release");
        write_file(host_->root() / "pkg.tar.gz", "the package's bytes");
    }
    static void TearDownTestSuite() {
        host_.reset();
        dir_.reset();
    }

    // The updater of com.quorvane.tessarine 1.0.0 (app) for the feed at `path`.
    static Updater updater(std::string_view path) {
        UpdaterSettings settings{{host_->url(path)}, base64_of(key_.public_key_text), {}};
        HttpSettings http{std::string(updater_user_agent),
                          platform::PinnedCertificate{{"127.0.0.1"}, host_->certificate_pem()}};
        return *create_updater(
            std::move(settings),
            UpdateTarget{*semver::parse("1.0.0"), "linux", "x86_64", "app", std::string(test_product)},
            dir_->path() / "bundle", std::move(http));
    }

    // The package signed with `comment`, offered as `version`: the check's
    // outcome, then the download's ("installed" or the error text).
    static std::string offer(const std::string& comment, const std::string& version) {
        sign(key_, host_->root() / "pkg.tar.gz", dir_->path() / "pkg.minisig", false, comment);
        write_file(host_->root() / "latest.json",
                   concat(R"({"version":")", version, R"(","platforms":{"linux-x86_64-app":{"url":")",
                          host_->url("/files/pkg.tar.gz"), R"(","signature":")",
                          base64_of(read_file(dir_->path() / "pkg.minisig")), R"("}}})"));
        const Updater client = updater("/files/latest.json");
        auto record = check_for_update(client);
        if (!record) return "check failed: " + record.error();
        if (!*record) return "no update";
        bool called = false;
        auto done = download_and_install(client, **record, [&](std::span<const std::uint8_t>, const UpdateRecord&) {
            called = true;
            return Result<void>{};
        });
        if (done.has_value() != called) return "the installer was called on a failure, or not on success";
        return done ? "installed" : done.error();
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<FaultHost> host_;
    static inline KeyPair key_;
};

TEST_F(UpdaterReleaseStatementTest, RefusesWhatTheSignedStatementDoesNotAllow) {
    const std::string not_a_statement = "The update package's signature names no release: its trusted comment `";
    struct Row {
        std::string name;
        std::string comment;
        std::string offered_as;
        std::string expected;  // the whole text, or its beginning for not_a_statement
    };
    const std::vector<Row> rows = {
        {"as released", release_statement("1.1.0"), "1.1.0", "installed"},
        {"the generic platform key", release_statement("1.1.0", "linux-x86_64"), "1.1.0", "installed"},
        {"a feed writing the version with a v", release_statement("1.1.0"), "v1.1.0", "installed"},
        {"an older signed package offered under a newer number", release_statement("0.9.0"), "1.2.0",
         "The update package is signed as version 0.9.0, but the update feed offers it as version 1.2.0"},
        {"the running version offered under a newer number", release_statement("1.0.0"), "1.0.1",
         "The update package is signed as version 1.0.0, but the update feed offers it as version 1.0.1"},
        {"a newer package offered under another newer number", release_statement("1.1.0"), "1.1.0+build.2",
         "The update package is signed as version 1.1.0, but the update feed offers it as version 1.1.0+build.2"},
        {"another product", release_statement("1.1.0", "linux-x86_64-app", "com.quorvane.other"), "1.1.0",
         "The update package is signed for the product com.quorvane.other, not for com.quorvane.tessarine"},
        {"another architecture", release_statement("1.1.0", "linux-aarch64-app"), "1.1.0",
         "The update package is signed for the platform linux-aarch64-app, not for this one (linux-x86_64-app)"},
        {"another system", release_statement("1.1.0", "darwin-x86_64-app"), "1.1.0",
         "The update package is signed for the platform darwin-x86_64-app, not for this one (linux-x86_64-app)"},
        {"another package kind", release_statement("1.1.0", "linux-x86_64-deb"), "1.1.0",
         "The update package is signed for the platform linux-x86_64-deb, not for this one (linux-x86_64-app)"},
        {"minisign's own trusted comment", "", "1.1.0", not_a_statement},
        {"a free text naming the version", "release 1.1.0", "1.1.0", not_a_statement + "release 1.1.0` is not"},
    };
    for (const auto& row : rows) {
        const std::string outcome = offer(row.comment, row.offered_as);
        if (row.expected == not_a_statement || row.expected.starts_with(not_a_statement)) {
            EXPECT_TRUE(outcome.starts_with(row.expected)) << row.name << "\n  actual: " << outcome;
        } else {
            EXPECT_EQ(outcome, row.expected) << row.name;
        }
    }
}

TEST_F(UpdaterReleaseStatementTest, ASignedVersionNotNewerThanTheRunningOneIsRefused) {
    // A feed cannot offer what is not newer, but a record may be handed in
    // directly: the signed version itself must be newer.
    sign(key_, host_->root() / "pkg.tar.gz", dir_->path() / "pkg.minisig", false, release_statement("1.0.0"));
    UpdateRecord record{.version = "1.0.0",
                        .current_version = "1.0.0",
                        .notes = {},
                        .date = {},
                        .download_url = host_->url("/files/pkg.tar.gz"),
                        .signature = base64_of(read_file(dir_->path() / "pkg.minisig")),
                        .pubkey = base64_of(key_.public_key_text),
                        .bundle_path = dir_->path() / "bundle"};
    auto done =
        download_and_install(updater("/status/204"), record, [](std::span<const std::uint8_t>, const UpdateRecord&) {
            ADD_FAILURE() << "installed";
            return Result<void>{};
        });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "The update package is signed as version 1.0.0, which is not newer than the installed version 1.0.0");
}

}  // namespace
}  // namespace quorvane
