// The release tool publishes what the updater accepts: a package, its
// minisign signature and latest.json, checked and downloaded through the
// real HTTP client from a local host serving the tool's output folder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/minisign/base64.hpp"
#include "quorvane/text/concat.hpp"
#include "test_support.hpp"
#include "update/rfc3339.hpp"
#include "update/updater.hpp"

namespace quorvane {
namespace {

using namespace update_test;

// Each test gets its own fixture, so a fresh folder, key pair and server. release() writes
// straight into the folder the host serves, and updater() reads it back over HTTPS, so tool and
// client meet only in the published files and the key.
class ReleaseToolTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder's own name matters: the archive holds the bundle under it, and the first test
        // extracts Tessarine/bin/quorvane-shell by that path.
        bundle_ = dir_.path() / "Tessarine";
        write_file(bundle_ / "bin" / "quorvane-shell", "new program");
        write_file(bundle_ / "share" / "notes.txt", "1.1.0");
        key_ = make_key_pair(dir_.path(), "release");
    }

    // Returns the tool's exit status and drops its output; a test that needs the message runs the
    // tool itself. `extra` goes into the command unquoted so that it can hold several options,
    // which leaves callers to quote the paths in it.
    int release(const std::string& version, const fs::path& bundle, const std::string& extra = "") {
        return run(concat(RELEASE_TOOL, " --bundle ", quote(bundle), " --version ", quote(version), " --key ",
                          quote(key_.secret_key), " --base-url ", quote(host_.url("/files/")), " --out ",
                          quote(host_.root()), " --notes 'Faster start-up' ", extra, " >/dev/null 2>&1"));
    }

    // A Debian package made by dpkg-deb, named and versioned as given; with
    // a shell holding `shell` when that is not empty.
    fs::path make_deb(std::string_view name, std::string_view version, std::string_view shell = {}) {
        // The "-shell" ending keeps a package with a shell apart from one of the same name and
        // version without it, so neither build picks up the other's files.
        const fs::path root = dir_.path() / concat("deb-", name, "-", version, shell.empty() ? "" : "-shell");
        write_file(root / "usr/share/doc" / name / "marker", version);
        if (!shell.empty()) write_file(root / "usr/lib/quorvane-tessarine/bin/quorvane-shell", shell);
        write_file(root / "DEBIAN/control", concat("Package: ", name, "\nVersion: ", version,
                                                   "\nArchitecture: all\nMaintainer: Test <tests@quorvane.localhost>\n"
                                                   "Description: a test package\n"));
        // Appended as text, because replace_extension would take the end of the version for an
        // extension: "deb-x-1.2.0" would become "deb-x-1.2.deb".
        const fs::path deb = root.string() + ".deb";
        // The files are recorded as root's without running as root. EXPECT is used because ASSERT
        // returns without a value, which a function returning a path cannot do.
        EXPECT_EQ(run(concat("dpkg-deb --root-owner-group --build ", quote(root), " ", quote(deb), " >/dev/null")), 0);
        return deb;
    }

    // `running` must be a valid semantic version, since the parse result is dereferenced
    // unchecked. `kind` selects the platform entry the client looks for, such as "app" or "deb".
    Updater updater(std::string_view running = "1.0.0", std::string_view kind = "app") const {
        UpdaterSettings settings{{host_.url("/files/latest.json")}, base64_of(key_.public_key_text), {}};
        // The host's certificate is made by the test itself, so the client is given it as the
        // pinned one for 127.0.0.1.
        HttpSettings http{std::string(updater_user_agent),
                          platform::PinnedCertificate{{"127.0.0.1"}, host_.certificate_pem()},
                          std::chrono::seconds(60)};
        return *create_updater(std::move(settings), current_update_target(*semver::parse(running), kind, test_product),
                               dir_.path() / "installed", std::move(http));
    }

    // Must stay ahead of host_, which is built from its path. Members are destroyed in reverse, so
    // the server has ended before the folder is removed.
    TempDir dir_;
    FaultHost host_{dir_.path() / "host"};
    fs::path bundle_;
    KeyPair key_;
};

TEST_F(ReleaseToolTest, PublishedReleaseIsFoundVerifiedAndHandedOver) {
    // The prerelease comes first and the final version second, both into the same feed. To a
    // client running 1.0.0 both are newer, as 1.0.0 < 1.1.0-rc.1 < 1.1.0.
    for (const bool legacy : {false, true}) {
        ASSERT_EQ(release(legacy ? "1.1.0" : "1.1.0-rc.1", bundle_, legacy ? "--legacy" : ""), 0);
        const std::string version = legacy ? "1.1.0" : "1.1.0-rc.1";
        const std::string package_name = concat("tessarine-", version, "-linux-", updater_arch_name(), ".tar.gz");

        auto manifest = nlohmann::json::parse(read_file(host_.root() / "latest.json"));
        EXPECT_EQ(manifest["version"], version);
        EXPECT_EQ(manifest["notes"], "Faster start-up");
        // release() passes no --pub-date here, so this is the date the tool fills in by itself.
        EXPECT_TRUE(parse_rfc3339(manifest["pub_date"].get<std::string>()));
        const std::string app_key = concat("linux-", updater_arch_name(), "-app");
        const std::string plain_key = concat("linux-", updater_arch_name());
        // The bundle is listed twice with equal entries, once with its kind and once under the
        // bare system and architecture, for example linux-x86_64-app and linux-x86_64.
        EXPECT_EQ(manifest["platforms"].size(), 2u);
        EXPECT_EQ(manifest["platforms"][app_key], manifest["platforms"][plain_key]);
        const std::string signature_file = read_file(host_.root() / (package_name + ".minisig"));
        // The feed carries the whole .minisig file in base64, comment lines included, not just the
        // signature line.
        EXPECT_EQ(manifest["platforms"][app_key]["signature"], base64_of(signature_file));
        // The trusted comment is the release statement of this product, version and platform.
        EXPECT_NE(signature_file.find(
                      concat("\ntrusted comment: quorvane-release product=com.quorvane.tessarine version=", version,
                             " platform=", app_key, "\n")),
                  std::string::npos)
            << signature_file;
        // The signature line's first two bytes name the algorithm: "ED" prehashed, "Ed" legacy.
        const std::size_t start = signature_file.find('\n') + 1;
        // The signature is on the second line, between the first and second newline; the first
        // line is the untrusted comment.
        auto line = base64::decode(signature_file.substr(start, signature_file.find('\n', start) - start));
        // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the Ed25519 signature.
        ASSERT_TRUE(line && line->size() == 74);
        EXPECT_EQ(std::string(line->begin(), line->begin() + 2), legacy ? "Ed" : "ED");

        Updater client = updater();
        auto found = check_for_update(client);
        // Two layers: the outer value is missing when the check failed, the inner one when it
        // worked but found nothing newer. The message tells them apart.
        ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
        EXPECT_EQ((*found)->version, version);
        EXPECT_EQ((*found)->download_url, host_.url("/files/" + package_name));
        std::string installed;
        auto done =
            download_and_install(client, **found, [&](std::span<const std::uint8_t> bytes, const UpdateRecord&) {
                // Keeps the bytes handed to the installer step, so they can be compared with the
                // published file below.
                installed.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return std::expected<void, std::string>{};
            });
        ASSERT_TRUE(done) << done.error();
        // Compared inside EXPECT_TRUE so that a mismatch does not print two binary archives.
        EXPECT_TRUE(installed == read_file(host_.root() / package_name));

        // A gzip-compressed tar of the bundle folder under its own name.
        write_file(dir_.path() / "got.tar.gz", installed);
        // Naming the member makes tar fail when the archive lacks it, so a file left by the first
        // pass cannot hide a wrong layout in the second.
        EXPECT_EQ(run("tar -xzf " + quote(dir_.path() / "got.tar.gz") + " -C " + quote(dir_.path() / "host") +
                      " Tessarine/bin/quorvane-shell"),
                  0);
        EXPECT_EQ(read_file(dir_.path() / "host" / "Tessarine" / "bin" / "quorvane-shell"), "new program");
    }
}

TEST_F(ReleaseToolTest, AnOlderReleaseOfferedUnderANewerNumberIsRefused) {
    // 1.1.0 as the release tool published it; a feed that later serves the
    // same package and signature as 1.3.0 to a shell running 1.2.0.
    ASSERT_EQ(release("1.1.0", bundle_), 0);
    auto manifest = nlohmann::json::parse(read_file(host_.root() / "latest.json"));
    // Only the version changes. The address and signature are still those of 1.1.0, so the
    // signature matches the bytes and only its trusted comment disagrees with the feed.
    manifest["version"] = "1.3.0";
    write_file(host_.root() / "latest.json", manifest.dump());

    Updater client = updater("1.2.0");
    auto found = check_for_update(client);
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    // The check goes by the feed's number, 1.3.0 over 1.2.0; the mismatch comes to light only in
    // download_and_install.
    EXPECT_EQ((*found)->version, "1.3.0");
    auto done = download_and_install(client, **found, [](std::span<const std::uint8_t>, const UpdateRecord&) {
        // The refusal has to come before this callback, so merely being called fails the test.
        ADD_FAILURE() << "the replayed package reached the installer";
        return std::expected<void, std::string>{};
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "The update package is signed as version 1.1.0, but the update feed offers it as version 1.3.0");
}

TEST_F(ReleaseToolTest, PublishesTheBundleAndTheDebianPackageEachUnderItsOwnKey) {
    // Debian writes a prerelease with a tilde, which sorts before the plain version: 1.1.0~rc.1 <
    // 1.1.0. The tool has to match it with the release version 1.1.0-rc.1.
    const fs::path deb = make_deb("quorvane-tessarine", "1.1.0~rc.1");
    ASSERT_EQ(release("1.1.0-rc.1", bundle_, "--deb " + quote(deb)), 0);
    auto manifest = nlohmann::json::parse(read_file(host_.root() / "latest.json"));
    const std::string deb_key = concat("linux-", updater_arch_name(), "-deb");
    const std::string deb_name = concat("tessarine-1.1.0-rc.1-linux-", updater_arch_name(), ".deb");
    // The bundle's two keys and the Debian package's one.
    EXPECT_EQ(manifest["platforms"].size(), 3u);
    EXPECT_EQ(manifest["platforms"][deb_key]["url"], host_.url("/files/" + deb_name));
    EXPECT_NE(read_file(host_.root() / (deb_name + ".minisig"))
                  .find(concat("\ntrusted comment: quorvane-release product=com.quorvane.tessarine version=1.1.0-rc.1"
                               " platform=",
                               deb_key, "\n")),
              std::string::npos);
    // Each kind finds its own package, and it verifies.
    for (const std::string kind : {"deb", "app"}) {
        Updater client = updater("1.0.0", kind);
        auto found = check_for_update(client);
        ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
        std::string installed;
        auto done =
            download_and_install(client, **found, [&](std::span<const std::uint8_t> bytes, const UpdateRecord&) {
                installed.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return std::expected<void, std::string>{};
            });
        ASSERT_TRUE(done) << kind << ": " << done.error();
        // Checks both directions: the deb client must receive exactly the Debian package and the
        // app client must not, so a mix-up fails for either kind.
        EXPECT_EQ(installed == read_file(deb), kind == "deb") << kind;
    }
    // A Debian package of another version or name is not published.
    const std::string before = read_file(host_.root() / "latest.json");
    // One fault at a time: here the version differs, next only the package name, then the file
    // does not exist.
    EXPECT_NE(release("1.2.0", bundle_, "--deb " + quote(deb)), 0);
    EXPECT_NE(release("1.1.0-rc.1", bundle_, "--deb " + quote(make_deb("other-package", "1.1.0~rc.1"))), 0);
    EXPECT_NE(release("1.1.0-rc.1", bundle_, "--deb " + quote(dir_.path() / "no-such.deb")), 0);
    EXPECT_EQ(read_file(host_.root() / "latest.json"), before);
    // The Debian package alone: one key.
    ASSERT_EQ(run(concat(RELEASE_TOOL, " --deb ", quote(deb), " --version 1.1.0-rc.1 --key ", quote(key_.secret_key),
                         " --base-url ", quote(host_.url("/files/")), " --out ", quote(dir_.path() / "deb-only"),
                         " >/dev/null 2>&1")),
              0);
    auto alone = nlohmann::json::parse(read_file(dir_.path() / "deb-only" / "latest.json"));
    EXPECT_EQ(alone["platforms"].size(), 1u);
    EXPECT_TRUE(alone["platforms"].contains(deb_key));
}

// A shell built with QUORVANE_DEV_CERT carries the certificate it accepts:
// no release, of a bundle or of a Debian package, unless it is published
// for the development host.
TEST_F(ReleaseToolTest, ABuildThatAcceptsADevelopmentCertificateIsNoRelease) {
    ASSERT_EQ(release("1.1.0", bundle_), 0);
    // The release just published gives the refusals below a feed that they must leave untouched.
    const std::string before = read_file(host_.root() / "latest.json");
    // Not a runnable program, just text with a PEM block in it: the refusal depends on what the
    // file contains.
    const std::string trusting = "program\n-----BEGIN CERTIFICATE-----\nMIIBdevelopment\n-----END CERTIFICATE-----\n";
    // A parent folder of its own lets this bundle also be called Tessarine without overwriting the
    // fixture's.
    const fs::path dev_bundle = dir_.path() / "Development" / "Tessarine";
    write_file(dev_bundle / "bin" / "quorvane-shell", trusting);
    const fs::path dev_deb = make_deb("quorvane-tessarine", "1.2.0", trusting);
    const std::string why =
        " accepts a development certificate (its build set QUORVANE_DEV_CERT, as scripts/configure.sh does), and a "
        "release must trust the system's certificates only: build the release without QUORVANE_DEV_CERT, or pass "
        "--development to publish it for the development host\n";
    // Unlike release(), keeps the error output. The redirection empties the file on every run, so
    // it holds the message of that run alone.
    auto refused = [&](const std::string& packages) {
        const fs::path errors = dir_.path() / "errors";
        const int status =
            run(concat(RELEASE_TOOL, " ", packages, " --version 1.2.0 --key ", quote(key_.secret_key), " --base-url ",
                       quote(host_.url("/files/")), " --out ", quote(host_.root()), " >/dev/null 2>", quote(errors)));
        return std::pair{status, read_file(errors)};
    };

    // A bundle is reported by the path of its program, a Debian package by its own path with the
    // installed path in brackets. In the third row the good bundle must not carry the bad package
    // through.
    const struct {
        const char* name;
        std::string packages;
        std::string error;
    } rows[] = {
        {"a bundle", "--bundle " + quote(dev_bundle),
         concat("release: ", (dev_bundle / "bin" / "quorvane-shell").string(), why)},
        {"a Debian package", "--deb " + quote(dev_deb),
         concat("release: ", dev_deb.string(), " (/usr/lib/quorvane-tessarine/bin/quorvane-shell)", why)},
        {"a release bundle beside a development Debian package",
         "--bundle " + quote(bundle_) + " --deb " + quote(dev_deb),
         concat("release: ", dev_deb.string(), " (/usr/lib/quorvane-tessarine/bin/quorvane-shell)", why)},
    };
    for (const auto& row : rows) {
        auto [status, errors] = refused(row.packages);
        // Exactly 1, the tool's own refusal; run() gives -1 when a signal ended the shell, and
        // that must not pass.
        EXPECT_EQ(status, 1) << row.name;
        EXPECT_EQ(errors, row.error) << row.name;
        EXPECT_EQ(read_file(host_.root() / "latest.json"), before) << row.name;
    }
    // For the development host, it is published.
    ASSERT_EQ(release("1.2.0", dev_bundle, "--deb " + quote(dev_deb) + " --development"), 0);
    EXPECT_EQ(nlohmann::json::parse(read_file(host_.root() / "latest.json"))["version"], "1.2.0");
}

// The feed is compared once, after all six refusals. None of them asks for 1.1.0, so a feed
// written by any of them would differ.
TEST_F(ReleaseToolTest, RefusesBadInputAndLeavesTheFeedAsItWas) {
    ASSERT_EQ(release("1.1.0", bundle_), 0);
    const std::string before = read_file(host_.root() / "latest.json");
    // Two numbers are not a full semantic version, and neither is one with a leading "v".
    EXPECT_NE(release("1.1", bundle_), 0);
    EXPECT_NE(release("v1.2.0", bundle_), 0);
    EXPECT_NE(release("1.2.0", dir_.path() / "no-such-bundle"), 0);
    EXPECT_NE(release("1.2.0", bundle_, "--pub-date yesterday"), 0);
    // The signed statement is split by spaces, so this value would put version=9.9.9 ahead of the
    // real version field. The package kind below tries the same with a second platform field.
    EXPECT_NE(release("1.2.0", bundle_, "--product 'com.quorvane.tessarine version=9.9.9'"), 0);
    EXPECT_NE(release("1.2.0", bundle_, "--package-kind 'app platform=darwin'"), 0);
    EXPECT_EQ(read_file(host_.root() / "latest.json"), before);
}

}  // namespace
}  // namespace quorvane
