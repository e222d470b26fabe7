// The updater against the local fault host, through the real HTTP client:
// every row of the feed's failure table, the edge cases of the check, and
// download with signature verification. The installed bundle must be
// untouched whenever anything fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sodium.h>

#include "quorvane/minisign/base64.hpp"
#include "quorvane/text/concat.hpp"
#include "shell/builtin_configuration.hpp"
#include "test_support.hpp"
#include "update/updater.hpp"

namespace quorvane {
namespace {

using namespace update_test;
using std::chrono::seconds;

// Exact compares the whole text. Prefix compares only its beginning, for messages whose tail is
// left open, such as the wording of the JSON parser or of the transport.
enum class Match { Exact, Prefix };

// One expected outcome of a table row. The constructor is not explicit and has defaults, so a row
// can write `{"none"}` for an exact match and add the match mode and a further fragment only where
// it needs them.
struct Expected {
    Expected(std::string text_, Match match_ = Match::Exact, std::string also_contains_ = {})
        : text(std::move(text_)), match(match_), also_contains(std::move(also_contains_)) {}
    std::string text;  // "none", "update <version> <url>" or "error: <text>"
    Match match;
    // A fragment that must occur anywhere in the actual text, on top of the match against `text`.
    // Empty means there is nothing more to look for.
    std::string also_contains;
};

// Shares one fault host, two key pairs and one signed package among all its tests, since these are
// made once for the suite. Only the bundle folder's two files and the host's request log are put
// back before each test, so a file that one test serves is still there for the next.
class UpdaterTest : public testing::Test {
protected:
    // The order matters: the host and the keys live below the temporary folder, and the package
    // must be on disk before it can be signed. The three signatures cover the same bytes, so rows
    // differ only in the key, the format or the package they pair with a signature.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        host_ = std::make_unique<FaultHost>(dir_->path() / "host");
        main_key_ = make_key_pair(dir_->path(), "main");
        other_key_ = make_key_pair(dir_->path(), "other");

        // 300 * 1024 = 307200 random bytes, new in each run. Tests therefore compare with
        // `package_` or its size, not with a fixed digest.
        package_.resize(300 * 1024);
        randombytes_buf(package_.data(), package_.size());
        const fs::path root = host_->root();
        write_file(root / "pkg.tar.gz", package_);
        // Signed as the release tool signs: as 1.1.0 of this product for this platform.
        const std::string statement = release_statement("1.1.0");
        // `ED.minisig` holds the prehashed form and `Ed.minisig` the legacy one, chosen by the
        // bool argument. The two names differ only in case, so the temporary folder has to be on a
        // case-sensitive file system, or the second would replace the first.
        sign(main_key_, root / "pkg.tar.gz", dir_->path() / "ED.minisig", false, statement);
        sign(main_key_, root / "pkg.tar.gz", dir_->path() / "Ed.minisig", true, statement);
        sign(other_key_, root / "pkg.tar.gz", dir_->path() / "other.minisig", false, statement);
        std::string altered = package_;
        // Flips the lowest bit of byte 102400 (307200 / 3). The length stays the same, so a size
        // check cannot notice the change and only the signature can.
        altered[altered.size() / 3] ^= 0x01;
        write_file(root / "altered.tar.gz", altered);
    }
    static void TearDownTestSuite() {
        // The host goes first because its folder lies inside the temporary one.
        host_.reset();
        dir_.reset();
    }

    void SetUp() override {
        // Writes the two files again before each test, so that a digest taken later starts from
        // known contents. The path is the same for all tests, and other files that turned up in
        // the folder would not be removed here.
        bundle_ = dir_->path() / "bundle";
        write_file(bundle_ / "bin" / "quorvane-shell", "the installed program");
        write_file(bundle_ / "share" / "version", "1.0.0");
        // Request counts in a test start at zero, whatever the test before it sent.
        host_->clear_requests();
    }

    static std::string signature_file(std::string_view name) { return read_file(dir_->path() / name); }
    // The setting is base64 of the whole public key file, comment line included, and not just of
    // its key line. The signature in a manifest is wrapped in the same way.
    static std::string pubkey() { return base64_of(main_key_.public_key_text); }

    // Builds an updater for linux, x86_64 and an `app` bundle that trusts the fault host's
    // certificate. `version` is the installed version and must parse, since the result is
    // dereferenced unchecked. `stall` defaults to a minute, so rows that wait for a stall pass a
    // short one.
    Updater make_updater(std::vector<std::string> endpoints, std::string_view version = "1.0.0",
                         seconds stall = seconds(60), HttpHeaders headers = {}) const {
        UpdaterSettings settings{std::move(endpoints), pubkey(), std::move(headers)};
        HttpSettings http{std::string(updater_user_agent),
                          platform::PinnedCertificate{{"127.0.0.1"}, host_->certificate_pem()}, stall};
        auto updater =
            create_updater(std::move(settings),
                           UpdateTarget{*semver::parse(version), "linux", "x86_64", "app", std::string(test_product)},
                           bundle_, std::move(http));
        EXPECT_TRUE(updater) << updater.error();
        return *updater;
    }

    // Flattens the three outcomes of a check into one string that a table can state. The error has
    // to be tested first, because the optional inside exists only when the check succeeded.
    static std::string describe(const std::expected<std::optional<UpdateRecord>, std::string>& result) {
        if (!result) return "error: " + result.error();
        if (!*result) return "none";
        return concat("update ", (*result)->version, " ", (*result)->download_url);
    }

    // `row` is put into each failure message, since all rows of a table fail at the same source
    // line and could not be told apart otherwise.
    static void expect_matches(const std::string& actual, const Expected& expected, const std::string& row) {
        if (expected.match == Match::Exact) {
            EXPECT_EQ(actual, expected.text) << row;
        } else {
            EXPECT_TRUE(actual.starts_with(expected.text)) << row << "\n  actual: " << actual;
        }
        // Applies in both match modes.
        if (!expected.also_contains.empty()) {
            EXPECT_NE(actual.find(expected.also_contains), std::string::npos) << row << "\n  actual: " << actual;
        }
    }

    // Puts a file below the host's root and returns the path it is served under, not a whole
    // address: callers pass it to `host_->url`. A second call with the same name replaces the
    // contents for everyone who uses that path.
    static std::string serve(std::string_view name, std::string_view text) {
        write_file(host_->root() / name, text);
        return "/files/" + std::string(name);
    }

    // A manifest in the "platforms" form offering `version` for this platform.
    static std::string offering(std::string_view version, std::string_view package_path = "/files/pkg.tar.gz") {
        // The signature is the one made for 1.1.0, whatever `version` says. That is enough for
        // check tests, because a check passes the signature on without verifying it; a test that
        // goes on to download offers 1.1.0.
        return concat(R"({"version":")", version,
                      R"(","notes":"Notes","pub_date":"2026-12-14T11:23:00Z","platforms":{"linux-x86_64-app":{"url":")",
                      host_->url(package_path), R"(","signature":")", base64_of(signature_file("ED.minisig")),
                      R"("}}})");
    }

    // 1.1.0 from `path` on the fault host, with the package's signature.
    UpdateRecord package_record(std::string_view path) const {
        // Builds the record by hand instead of through a check, so a download test can point at
        // any path of the host without serving a manifest for it.
        return {.version = "1.1.0",
                .current_version = "1.0.0",
                .notes = {},
                .date = {},
                .download_url = host_->url(path),
                .signature = base64_of(signature_file("ED.minisig")),
                .pubkey = pubkey(),
                .bundle_path = bundle_};
    }

    // Held by pointers because they are created in SetUpTestSuite and must be gone before the
    // process ends, in the order that TearDownTestSuite sets.
    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<FaultHost> host_;
    static inline KeyPair main_key_;
    static inline KeyPair other_key_;
    static inline std::string package_;
    fs::path bundle_;
};

// Pins down which outcomes end the search and which move on to the next address. A 204, a usable
// manifest, a body that is not valid JSON, a body that breaks off or stalls and an address that
// does not parse all end it. An error status, a host that cannot be reached or stays silent and
// valid JSON that makes a bad manifest let the next address be tried.
TEST_F(UpdaterTest, CheckAgainstTheFaultHost) {
    const std::string pkg = host_->url("/files/pkg.tar.gz");
    const std::string valid = serve("valid.json", offering("1.1.0"));
    // Expected when the addresses gave nothing but error statuses. A bad manifest met earlier
    // outranks it: a duplicate field followed by a 500 still reports the duplicate field.
    const std::string no_release = "error: " + std::string(no_release_error);
    // Lists both keys in the order they are tried, the `-app` one first. A manifest without either
    // is an error even when its version is older than the installed one, so the platform is looked
    // up before the versions are compared.
    const std::string fallback =
        "error: None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the "
        "response `platforms` object";
    // Builds the form with `url` and `signature` at the top level. `fields` must start with a
    // comma, as it follows the version directly. The version text begins at offset 12, after
    // `{"version":"`, and is 5 characters long, which is why rows swap it with `replace(12, 5,
    // ...)`.
    auto universal = [&](std::string_view fields) { return concat(R"({"version":"1.1.0")", fields, R"(})"); };
    const std::string url_field = concat(R"(,"url":")", pkg, R"(")");
    const std::string signature_field = R"(,"signature":"c2ln")";
    // An entry for one platform. Its signature is no real signature file, which does no harm here
    // because nothing is downloaded.
    auto entry = [&](std::string_view url) { return concat(R"({"url":")", url, R"(","signature":"c2ln"})"); };

    // The last three members have defaults, so most rows stop after the expectation. A row that
    // sets `stall` must also give `requests` and `version`, because the values are positional.
    struct Row {
        std::string name;
        std::vector<std::string> endpoints;  // paths on the fault host, or whole addresses
        Expected expected;
        int requests = -1;  // how many requests reached the host; -1: not checked
        std::string version = "1.0.0";
        seconds stall = seconds(60);
    };
    // All `serve` calls run while this table is built, before the first request. Rows may
    // therefore ask for a file another row wrote, as with `/files/duplicate.json` and
    // `/files/build.json`, and a name must not be reused for other contents. Some numbers: the
    // malformed text has 20 characters, so the parser stops at column 21; a redirect loop makes
    // the first request plus 10 redirects, 11 in all; `build.2` ranks below `build.10` because the
    // parts compare as numbers.
    const std::vector<Row> rows = {
        {"204 ends the check at once", {"/status/204", valid}, {"none"}, 1},
        {"unreachable first address is forgotten",
         {"https://127.0.0.1:1/latest.json", valid},
         {"update 1.1.0 " + pkg},
         1},
        {"500 alone", {"/status/500"}, {no_release}, 1},
        {"404 then 500", {"/status/404", "/status/500"}, {no_release}, 2},
        {"500 then a manifest", {"/status/500", valid}, {"update 1.1.0 " + pkg}, 2},
        {"a manifest stops the search", {valid, "/status/204"}, {"update 1.1.0 " + pkg}, 1},
        {"malformed JSON ends the check",
         {serve("malformed.json", R"({"version": "1.1.0",)"), valid},
         {"error: [json.exception.parse_error.101] parse error at line 1, column 21: syntax error while parsing "
          "object key",
          Match::Prefix},
         1},
        {"a body that is not JSON ends the check",
         {serve("page.html", "<html></html>"), valid},
         {"error: [json.exception.parse_error.101]", Match::Prefix},
         1},
        {"empty body", {serve("empty.json", ""), valid}, {"error: [json.exception.parse_error.101]", Match::Prefix}, 1},
        {"duplicate field",
         {serve("duplicate.json", R"({"version":"1.1.0","version":"1.2.0","url":"https://h/p","signature":"s"})")},
         {"error: duplicate field `version`"},
         1},
        {"duplicate field, then a manifest", {"/files/duplicate.json", valid}, {"update 1.1.0 " + pkg}, 2},
        {"a bad manifest stays the last error after a status",
         {"/files/duplicate.json", "/status/500"},
         {"error: duplicate field `version`"},
         2},
        {"bad pub_date",
         {serve("date.json", universal(url_field + signature_field + R"(,"pub_date":"2026-12-14")"))},
         {"error: invalid value for `pub_date`: premature end of input"}},
        {"missing version",
         {serve("noversion.json", R"({"url":"https://h/p","signature":"s"})")},
         {"error: missing field `version`"}},
        {"bad version",
         {serve("badversion.json", universal(url_field + signature_field).replace(12, 5, "1.x.0"))},
         {"error: invalid value for `version` (1.x.0): ", Match::Prefix}},
        {"universal form without url",
         {serve("nourl.json", universal(signature_field))},
         {"error: the `url` field was not set on the updater response"}},
        {"universal form without signature",
         {serve("nosig.json", universal(url_field))},
         {"error: the `signature` field was not set on the updater response"}},
        {"universal form without both",
         {serve("noboth.json", universal(""))},
         {"error: the `url` field was not set on the updater response"}},
        {"universal form", {serve("universal.json", universal(url_field + signature_field))}, {"update 1.1.0 " + pkg}},
        {"platform entry without url",
         {serve("entrynourl.json", R"({"version":"1.1.0","platforms":{"linux-x86_64-app":{"signature":"s"}}})")},
         {"error: missing field `url` in platform `linux-x86_64-app`"}},
        {"no key of ours, version not newer",
         {serve("darwin.json", concat(R"({"version":"0.9.0","platforms":{"darwin-aarch64":)", entry(pkg), R"(}})"))},
         {fallback}},
        {"both keys: the -app entry",
         {serve("both.json", concat(R"({"version":"1.1.0","platforms":{"linux-x86_64":)", entry("https://h/plain"),
                                    R"(,"linux-x86_64-app":)", entry("https://h/app"), R"(}})"))},
         {"update 1.1.0 https://h/app"}},
        {"second key alone",
         {serve("plain.json",
                concat(R"({"version":"1.1.0","platforms":{"linux-x86_64":)", entry("https://h/plain"), R"(}})"))},
         {"update 1.1.0 https://h/plain"}},
        {"platforms beside a top-level pair",
         {serve("mixed.json",
                concat(R"({"version":"1.1.0","url":"https://h/top","signature":"s","platforms":{"linux-x86_64":)",
                       entry("https://h/plain"), R"(}})"))},
         {"update 1.1.0 https://h/plain"}},
        {"other fields are ignored",
         {serve("extra.json", universal(url_field + signature_field + R"(,"channel":{"name":"beta"},"size":12)"))},
         {"update 1.1.0 " + pkg}},
        {"v prefix",
         {serve("v.json", universal(url_field + signature_field).replace(12, 5, "v2.0.0"))},
         {"update 2.0.0 " + pkg}},
        {"vv prefix",
         {serve("vv.json", universal(url_field + signature_field).replace(12, 5, "vv2.0.0"))},
         {"update 2.0.0 " + pkg}},
        {"same version", {serve("same.json", offering("1.0.0"))}, {"none"}},
        {"pre-release of the same version", {serve("beta.json", offering("1.0.0-beta.1"))}, {"none"}},
        {"older version", {serve("older.json", offering("0.9.9"))}, {"none"}},
        {"patch release", {serve("patch.json", offering("1.0.1"))}, {"update 1.0.1 " + pkg}},
        {"build metadata ranks above none",
         {serve("build.json", offering("1.0.0+build.2"))},
         {"update 1.0.0+build.2 " + pkg}},
        {"lower build metadata", {"/files/build.json"}, {"none"}, 1, "1.0.0+build.10"},
        {"redirect followed", {"/redirect/files/valid.json"}, {"update 1.1.0 " + pkg}, 2},
        {"redirect loop", {"/redirect-loop"}, {"error: Maximum (10) redirects followed"}, 11},
        {"connection reset mid-body ends the check",
         {"/reset/valid.json", valid},
         {"error: could not read the response from " + host_->url("/reset/valid.json") + ": ", Match::Prefix},
         1},
        {"stalled body ends the check",
         {"/stall/valid.json", valid},
         {"error: could not read the response from " + host_->url("/stall/valid.json") + ": ", Match::Prefix,
          "Operation too slow"},
         1,
         "1.0.0",
         seconds(2)},
        {"silent host, then a manifest", {"/silent", valid}, {"update 1.1.0 " + pkg}, 2, "1.0.0", seconds(2)},
        {"silent host alone",
         {"/silent"},
         {"error: could not send the request to " + host_->url("/silent") + ": ", Match::Prefix, "Operation too slow"},
         1,
         "1.0.0",
         seconds(2)},
        {"certificate pinned for another name",
         {host_->localhost_url(valid)},
         {"error: could not send the request to " + host_->localhost_url(valid) + ": ", Match::Prefix, "certificate"}},
        {"address that does not parse ends the check",
         {"https://127.0.0.1:{{arch}}/latest.json", valid},
         {"error: invalid port number"},
         0},
    };

    for (const auto& row : rows) {
        std::vector<std::string> endpoints;
        // A leading slash marks a path on the fault host. Anything else is a whole address and is
        // passed on as it is, which is how rows use an unreachable port, another host name or an
        // address that does not parse.
        for (const auto& e : row.endpoints) endpoints.push_back(e.starts_with("/") ? host_->url(e) : e);
        // Cleared for each row, or the count below would include the requests of the rows before
        // it.
        host_->clear_requests();
        // Taken anew for each row, so a change to the bundle is reported for the row that made it.
        const std::string before = tree_digest(bundle_);
        auto result = check_for_update(make_updater(endpoints, row.version, row.stall));
        expect_matches(describe(result), row.expected, row.name);
        // The count is what shows whether a later address was asked: two addresses and one request
        // mean that the first answer ended the search. An address that cannot be reached adds
        // nothing, since the host never sees it.
        if (row.requests >= 0) {
            EXPECT_EQ(host_->requests().size(), static_cast<std::size_t>(row.requests)) << row.name;
        }
        EXPECT_EQ(tree_digest(bundle_), before) << row.name;
    }
}

TEST_F(UpdaterTest, FeedRequestHeadersAndPlaceholders) {
    // The name is what the address below becomes once its placeholders are filled in, so the check
    // can only succeed if target, arch and bundle type were all replaced. The last of them is
    // written with percent-encoded braces, which must be recognised too.
    serve("linux-x86_64-app.json", offering("1.1.0"));
    auto result = check_for_update(make_updater(
        {host_->url("/files/{{target}}-{{arch}}-%7B%7Bbundle_type%7D%7D.json?v={{current_version}}")}, "1.0.0+ci.7"));
    ASSERT_TRUE(result) << result.error();
    auto requests = host_->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The plus sign of the version has to be sent as `%2B`, because many servers read a bare `+`
    // in a query as a space and would see another version.
    EXPECT_EQ(requests[0]["path"], "/files/linux-x86_64-app.json?v=1.0.0%2Bci.7");
    const auto& headers = requests[0]["headers"];
    EXPECT_EQ(headers["accept"], "application/json");
    EXPECT_EQ(headers["user-agent"], "quorvane-updater/1.0.0");
    // The feed is asked for without offering compression.
    EXPECT_FALSE(headers.contains("accept-encoding"));
    std::vector<std::string> names;  // in name order
    for (const auto& [name, value] : headers.items()) names.push_back(name);
    // Comparing the full list of names catches any header added by the client library, which
    // checks of single headers would miss. The JSON object iterates in key order, so the list is
    // sorted whatever order the headers were sent in.
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "host", "user-agent"}));

    // A configured Accept header takes the place of the default one.
    host_->clear_requests();
    const std::string valid = serve("valid.json", offering("1.1.0"));
    // The configured name is in lower case and still replaces the default Accept, so names are
    // matched without regard to case. The host records names in lower case, hence `x-channel`
    // below.
    auto with_headers = make_updater({host_->url(valid)}, "1.0.0", seconds(60),
                                     {{"accept", "application/vnd.feed+json"}, {"X-Channel", "beta"}});
    ASSERT_TRUE(check_for_update(with_headers));
    requests = host_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/vnd.feed+json");
    EXPECT_EQ(requests[0]["headers"]["x-channel"], "beta");
}

TEST_F(UpdaterTest, UpdateRecordCarriesTheManifestAndTheSettings) {
    // The manifest says `v1.2.0-rc.1+b.3`, and the record must hold the version without the `v`
    // but with its pre-release and build parts. A pre-release of 1.2.0 still ranks above the
    // installed 1.0.0, so it is offered.
    auto result = check_for_update(make_updater({host_->url(serve("valid.json", offering("v1.2.0-rc.1+b.3")))}));
    // Both layers are tested before the double dereference below: the check must have succeeded
    // and must have found an update.
    ASSERT_TRUE(result && *result) << describe(result);
    const UpdateRecord& record = **result;
    EXPECT_EQ(record.version, "1.2.0-rc.1+b.3");
    EXPECT_EQ(record.current_version, "1.0.0");
    EXPECT_EQ(record.notes, "Notes");
    EXPECT_EQ(record.date, "2026-12-14T11:23:00Z");
    EXPECT_EQ(record.download_url, host_->url("/files/pkg.tar.gz"));
    EXPECT_EQ(record.signature, base64_of(signature_file("ED.minisig")));
    // The key and the bundle path come from the updater, not from the manifest, so what the feed
    // sends can choose neither the key it is verified with nor the folder it is installed to.
    EXPECT_EQ(record.pubkey, pubkey());
    EXPECT_EQ(record.bundle_path, bundle_);
}

TEST_F(UpdaterTest, NoEndpointsIsRefused) {
    // The refusal comes at creation, before any request. The target and the HTTP settings are left
    // at their defaults, which shows that the missing addresses alone decide the error.
    auto updater = create_updater(UpdaterSettings{{}, pubkey(), {}}, UpdateTarget{}, bundle_, HttpSettings{});
    ASSERT_FALSE(updater);
    EXPECT_EQ(updater.error(), "Updater does not have any endpoints set.");
}

// A plain TEST, since it needs no fault host: it only looks at the settings an updater gets from
// the compiled-in configuration and sends nothing.
TEST(UpdaterOfThisBuild, TakesTheCompiledInSettings) {
    const Configuration config = materialise_configuration();
    // Returns the address it was asked about as its second entry. The comparison below thus proves
    // both that this resolver is the one stored and that it is handed the full address.
    const platform::ProxyResolver desktop = [](const std::string& address) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{"http://proxy.quorvane.localhost:3128", address};
    };
    auto updater = create_updater(config, "/opt/tessarine", desktop);
    ASSERT_TRUE(updater) << updater.error();
    // Every request asks the desktop's resolver it was given.
    ASSERT_TRUE(updater->http.proxies);
    EXPECT_EQ(
        updater->http.proxies("https://tessarine.quorvane.localhost/"),
        (std::vector<std::string>{"http://proxy.quorvane.localhost:3128", "https://tessarine.quorvane.localhost/"}));
    EXPECT_EQ(updater->settings.endpoints, config.services.at("updater")["endpoints"].get<std::vector<std::string>>());
    EXPECT_EQ(updater->settings.pubkey, config.services.at("updater")["pubkey"].get<std::string>());
    EXPECT_TRUE(updater->settings.headers.empty());
    EXPECT_EQ(semver::to_string(updater->target.current_version), semver::to_string(config.package.version));
    EXPECT_EQ(updater->target.product, "com.quorvane.tessarine");
    // The architecture comes from the build itself, so the test holds on each machine it is built
    // for. The order is part of the expectation, because the first key that matches wins.
    EXPECT_EQ(platform_keys(updater->target), (std::vector<std::string>{concat("linux-", updater_arch_name(), "-app"),
                                                                        concat("linux-", updater_arch_name())}));
    EXPECT_EQ(updater->bundle_path, "/opt/tessarine");
    EXPECT_EQ(updater->http.user_agent, "quorvane-updater/1.0.0");
    EXPECT_EQ(updater->http.stall_limit, seconds(60));
    // A development or test build pins its certificate for its own hosts only,
    // exactly as the webview does; a build without one pins nothing.
    ASSERT_EQ(updater->http.pinned_certificate.has_value(), config.pinned_certificate.has_value());
    if (config.pinned_certificate) {
        EXPECT_EQ(updater->http.pinned_certificate->hosts, config.pinned_certificate->hosts);
        EXPECT_EQ(updater->http.pinned_certificate->pem, config.pinned_certificate->pem);
    }
}

// A signature file with one part changed, as base64 for the manifest.
std::string edit_signature(const std::string& file_text, int line, const std::function<void(std::string&)>& edit) {
    std::vector<std::string> lines;
    std::istringstream in(file_text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    edit(lines.at(static_cast<std::size_t>(line)));
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64_of(out);
}

// Decodes a base64 line, flips or sets bytes, encodes it again.
std::function<void(std::string&)> change_bytes(std::size_t at, std::string_view bytes) {
    return [=](std::string& line) {
        // Dereferenced unchecked, so the line must be valid base64 before the edit.
        auto decoded = *base64::decode(line);
        for (std::size_t i = 0; i < bytes.size(); ++i) decoded.at(at + i) = static_cast<std::uint8_t>(bytes[i]);
        line = base64::encode(decoded.data(), decoded.size());
    };
}

// Decodes a base64 line, flips the low bit of one byte, encodes it again. Flipping, not setting, so the
// line always changes whatever random bytes the signature holds.
std::function<void(std::string&)> flip_byte(std::size_t at) {
    return [=](std::string& line) {
        auto decoded = *base64::decode(line);
        decoded.at(at) ^= 0x01;
        line = base64::encode(decoded.data(), decoded.size());
    };
}

// Downloads with one input wrong per row and shows that the installer is reached only when
// everything fits. In each row the host receives a request, even where the signature or key text
// is unusable, so the package is fetched before those are decoded.
TEST_F(UpdaterTest, DownloadVerifiesBeforeInstalling) {
    const std::string ed = signature_file("ED.minisig");
    const std::string legacy = signature_file("Ed.minisig");
    const std::string good = base64_of(ed);
    // Three bytes that can never occur in UTF-8. Their base64 is well formed, so the failure comes
    // from the step that reads the decoded bytes as text and not from the base64 decoder.
    const std::string not_text = base64_of("\xff\xfe\xfd");
    // The same wording is expected for a bad signature and for a bad key setting, with the
    // offending base64 value quoted in it.
    const std::string not_text_error =
        "failed to decode the signature `" + not_text +
        "`: its base64 value does not decode to text. Please check that it is valid base64: the signature must be "
        "the contents of the signature file produced by the release tool, as a string";
    // Skips the comment line of the key file; the 56 characters after it are the key line.
    std::string key_id_of_other = other_key_.public_key_text.substr(other_key_.public_key_text.find('\n') + 1);
    // 56 base64 characters decode to 42 bytes: 2 for the algorithm, 8 for the key id and 32 for
    // the key, so the id starts at byte 2. The decoded buffer is a temporary that lives to the end
    // of this statement, long enough for the string to copy the 8 bytes.
    std::string other_id(reinterpret_cast<const char*>(base64::decode(key_id_of_other.substr(0, 56))->data() + 2), 8);

    struct Row {
        std::string name;
        std::string package_path;
        std::string signature;  // base64 of the signature file
        Expected expected;      // "installed" or "error: ..."
        // Passed on as the record's key. Rows that test the signature leave it out and get the
        // matching one.
        std::string key = {};   // the pubkey setting; empty: the right one
        seconds stall = seconds(60);
    };
    // Offsets in the base64 errors count from zero, and symbols are given by character code: `*`
    // in `Zm9v*mFy` is symbol 42 at offset 4. A last symbol is invalid when its unused low bits
    // are not zero, as with the `h` (104) of `Zh==` at offset 1. A length of 5 leaves a single
    // symbol over, which cannot hold a byte. The row with three lines searches from `size() - 2`
    // to step over the final newline, and so cuts off the whole last line. A line resized to 96
    // characters still decodes, but to 72 bytes instead of 74.
    const std::vector<Row> rows = {
        {"prehashed signature", "/files/pkg.tar.gz", good, {"installed"}},
        {"legacy signature", "/files/pkg.tar.gz", base64_of(legacy), {"installed"}},
        {"redirected package", "/redirect/files/pkg.tar.gz", good, {"installed"}},
        {"package 404", "/files/missing.tar.gz", good, {"error: `Download request failed with status: 404 Not Found`"}},
        {"package 500",
         "/status/500",
         good,
         {"error: `Download request failed with status: 500 Internal Server Error`"}},
        {"package 204 is read as an empty package", "/status/204", good, {"error: The signature verification failed"}},
        {"connection reset mid-body",
         "/reset/pkg.tar.gz",
         good,
         {"error: could not read the response from " + host_->url("/reset/pkg.tar.gz") + ": ", Match::Prefix}},
        {"stalled body",
         "/stall/pkg.tar.gz",
         good,
         {"error: could not read the response from " + host_->url("/stall/pkg.tar.gz") + ": ", Match::Prefix,
          "Operation too slow"},
         {},
         seconds(2)},
        {"package altered after signing", "/files/altered.tar.gz", good, {"error: The signature verification failed"}},
        {"signature by another key",
         "/files/pkg.tar.gz",
         base64_of(signature_file("other.minisig")),
         {"error: The signature was created with a different key than the one provided"}},
        {"trusted comment altered",
         "/files/pkg.tar.gz",
         edit_signature(ed, 2, [](std::string& l) { l += "x"; }),
         {"error: The signature verification failed"}},
        {"global signature altered",
         "/files/pkg.tar.gz",
         edit_signature(ed, 3, flip_byte(5)),
         {"error: The signature verification failed"}},
        {"signature altered",
         "/files/pkg.tar.gz",
         edit_signature(ed, 1, flip_byte(20)),
         {"error: The signature verification failed"}},
        {"ED marked as Ed",
         "/files/pkg.tar.gz",
         edit_signature(ed, 1, change_bytes(0, "Ed")),
         {"error: The signature verification failed"}},
        {"unknown algorithm",
         "/files/pkg.tar.gz",
         edit_signature(ed, 1, change_bytes(0, "Ex")),
         {"error: This signature algorithm is not supported by this implementation"}},
        {"key id of another key",
         "/files/pkg.tar.gz",
         edit_signature(ed, 1, change_bytes(2, other_id)),
         {"error: The signature was created with a different key than the one provided"}},
        {"signature line not base64",
         "/files/pkg.tar.gz",
         edit_signature(ed, 1, [](std::string& l) { l[4] = '*'; }),
         {"error: Invalid encoding in minisign data"}},
        {"signature line too short",
         "/files/pkg.tar.gz",
         edit_signature(ed, 1, [](std::string& l) { l.resize(96); }),
         {"error: Invalid encoding in minisign data"}},
        {"trusted comment prefix missing",
         "/files/pkg.tar.gz",
         edit_signature(ed, 2, [](std::string& l) { l = l.substr(9); }),
         {"error: Invalid encoding in minisign data"}},
        {"three lines",
         "/files/pkg.tar.gz",
         base64_of(ed.substr(0, ed.rfind('\n', ed.size() - 2) + 1)),
         {"error: Invalid encoding in minisign data"}},
        {"signature: invalid symbol", "/files/pkg.tar.gz", "Zm9v*mFy", {"error: Invalid symbol 42, offset 4."}},
        {"signature: line break",
         "/files/pkg.tar.gz",
         good.substr(0, 8) + "\n" + good.substr(8),
         {"error: Invalid symbol 10, offset 8."}},
        {"signature: invalid last symbol", "/files/pkg.tar.gz", "Zh==", {"error: Invalid last symbol 104, offset 1."}},
        {"signature: invalid length", "/files/pkg.tar.gz", "Zm9vY", {"error: Invalid input length: 5"}},
        {"signature: invalid padding", "/files/pkg.tar.gz", "Zg", {"error: Invalid padding"}},
        {"signature: not UTF-8", "/files/pkg.tar.gz", not_text, {"error: " + not_text_error}},
        {"key: invalid symbol", "/files/pkg.tar.gz", good, {"error: Invalid symbol 36, offset 0."}, "$" + pubkey()},
        {"key: invalid padding", "/files/pkg.tar.gz", good, {"error: Invalid padding"}, "Zm8"},
        {"key: invalid last symbol", "/files/pkg.tar.gz", good, {"error: Invalid last symbol 57, offset 2."}, "Zm9="},
        {"key: invalid length", "/files/pkg.tar.gz", good, {"error: Invalid input length: 1"}, "Z"},
        {"key: not UTF-8", "/files/pkg.tar.gz", good, {"error: " + not_text_error}, not_text},
        {"key: not a key file",
         "/files/pkg.tar.gz",
         good,
         {"error: Invalid encoding in minisign data"},
         base64_of("untrusted comment: x\nnot a key\n")},
        {"key: wrong algorithm",
         "/files/pkg.tar.gz",
         good,
         {"error: Invalid encoding in minisign data"},
         base64_of("untrusted comment: x\n" +
                   [&] {
                       // Takes the key line without its newline, since the changed line has to be
                       // plain base64; the newline is added again after the lambda.
                       auto line = main_key_.public_key_text.substr(main_key_.public_key_text.find('\n') + 1, 56);
                       change_bytes(0, "Xd")(line);
                       return line;
                   }() +
                   "\n")},
    };

    for (const auto& row : rows) {
        host_->clear_requests();
        const std::string before = tree_digest(bundle_);
        // The address is never asked here. It is given because an updater without endpoints is
        // refused.
        Updater updater = make_updater({host_->url("/status/204")}, "1.0.0", row.stall);
        UpdateRecord record{.version = "1.1.0",
                            .current_version = "1.0.0",
                            .notes = {},
                            .date = {},
                            .download_url = host_->url(row.package_path),
                            .signature = row.signature,
                            .pubkey = row.key.empty() ? pubkey() : row.key,
                            .bundle_path = bundle_};
        // A list instead of a flag, so the test can tell one call from several and compare the
        // bytes that were handed over.
        std::vector<std::string> installed;
        auto result =
            download_and_install(updater, record, [&](std::span<const std::uint8_t> bytes, const UpdateRecord& r) {
                // Copied out during the call, so the comparison below does not depend on how long
                // the span stays valid.
                installed.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                EXPECT_EQ(r.bundle_path, bundle_);
                return std::expected<void, std::string>{};
            });
        expect_matches(result ? "installed" : "error: " + result.error(), row.expected, row.name);
        if (result) {
            ASSERT_EQ(installed.size(), 1u) << row.name;
            // Compared inside EXPECT_TRUE, so a failure does not print 300 KiB of random bytes.
            EXPECT_TRUE(installed[0] == package_) << row.name;
        } else {
            EXPECT_TRUE(installed.empty()) << row.name;
            // Nothing in this test writes to the bundle, the installer callback included, so any
            // difference would come from the updater.
            EXPECT_EQ(tree_digest(bundle_), before) << row.name;
        }
        auto requests = host_->requests();
        // Guards the access to the first request below.
        ASSERT_FALSE(requests.empty()) << row.name;
        // Packages are asked for as a plain byte stream, unlike the feed, which is asked for as
        // JSON. Only the first request is looked at, so a redirected row is checked before its
        // redirect.
        EXPECT_EQ(requests[0]["headers"]["accept"], "application/octet-stream") << row.name;
        EXPECT_EQ(requests[0]["headers"]["user-agent"], "quorvane-updater/1.0.0") << row.name;
    }
}

// Joins both halves: the record that the check returns is passed to the download unaltered, as a
// caller would do it.
TEST_F(UpdaterTest, CheckThenDownloadHandsTheVerifiedPackageToTheInstaller) {
    Updater updater = make_updater({host_->url(serve("valid.json", offering("1.1.0")))});
    auto result = check_for_update(updater);
    ASSERT_TRUE(result && *result) << describe(result);
    std::size_t installed_size = 0;
    auto done = download_and_install(updater, **result, [&](std::span<const std::uint8_t> bytes, const UpdateRecord&) {
        installed_size = bytes.size();
        return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(installed_size, package_.size());

    // The installer's own failure is the operation's failure, unchanged.
    auto failed = download_and_install(updater, **result, [](std::span<const std::uint8_t>, const UpdateRecord&) {
        return std::expected<void, std::string>(std::unexpected("the bundle folder is read-only"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the bundle folder is read-only");
}

// The download tells how far it has come (the package's announced size as
// the total) and then its steps, in order, before the installer runs.
TEST_F(UpdaterTest, DownloadTellsItsProgressAndThenItsSteps) {
    Updater updater = make_updater({host_->url("/status/204")});
    const UpdateRecord record = package_record("/trickle/pkg.tar.gz");
    std::vector<std::string> told;
    std::vector<std::uint64_t> received;
    DownloadWatch watch;
    // The total is checked on each call, so it has to be known from the first report on and must
    // not change on the way.
    watch.progress = [&](std::uint64_t bytes, std::uint64_t total) {
        EXPECT_EQ(total, package_.size());
        received.push_back(bytes);
    };
    // Any stage other than Verifying is noted as "installing". The exact list expected below still
    // catches an extra or missing stage, as each call adds an entry.
    watch.stage = [&](UpdateStage stage) {
        told.push_back(stage == UpdateStage::Verifying ? "verifying" : "installing");
    };
    auto done = download_and_install(
        updater, record,
        [&](std::span<const std::uint8_t>, const UpdateRecord&) {
            // Goes into the same list as the stages, which is what proves that both were told
            // before the installer ran.
            told.push_back("installed");
            return std::expected<void, std::string>{};
        },
        watch);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(told, (std::vector<std::string>{"verifying", "installing", "installed"}));
    // The trickle comes in several parts: the count grows, and ends whole.
    ASSERT_GE(received.size(), 3u);
    EXPECT_TRUE(std::ranges::is_sorted(received));
    EXPECT_LT(received.front(), package_.size());
    EXPECT_EQ(received.back(), package_.size());
}

// A stop set while the package stalls half way ends the download within
// about a second: the installer never runs and the bundle is as it was.
TEST_F(UpdaterTest, AStoppedDownloadEndsSoonAndInstallsNothing) {
    Updater updater = make_updater({host_->url("/status/204")});
    const UpdateRecord record = package_record("/stall/pkg.tar.gz");
    const std::string before = tree_digest(bundle_);
    // Atomic because the stopper thread writes it while the download reads it. It has to outlive
    // both downloads of this test, as the watch holds only its address.
    std::atomic<bool> stop = false;
    std::promise<void> half;
    // A promise can be fulfilled only once and throws on a second try, while progress may be
    // reported again past the half. This flag lets the first such report through alone.
    bool told_half = false;
    DownloadWatch watch;
    watch.stop = &stop;
    // Called on the downloading thread: half the body has come, then nothing.
    watch.progress = [&](std::uint64_t bytes, std::uint64_t) {
        // Half is 153600 of 307200 bytes. The flag is exchanged only once that is reached, because
        // `&&` skips its right side before then.
        if (bytes >= package_.size() / 2 && !std::exchange(told_half, true)) half.set_value();
    };
    // The user's Cancel, from another thread, once the transfer has stalled.
    auto stopper = std::async(std::launch::async, [&, halfway = half.get_future()] {
        // If half the body never arrives, the wait gives up after 20 seconds without setting the
        // stop, so the test can fail on its checks instead of waiting forever.
        if (halfway.wait_for(seconds(20)) != std::future_status::ready) return std::chrono::steady_clock::now();
        // Leaves time for the transfer to come to rest, so the stop has to interrupt a connection
        // on which nothing moves.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
        return std::chrono::steady_clock::now();
    });
    bool installed = false;
    auto done = download_and_install(
        updater, record,
        [&](std::span<const std::uint8_t>, const UpdateRecord&) {
            installed = true;
            return std::expected<void, std::string>{};
        },
        watch);
    // Read before `stopper.get()`, so time spent waiting for the other thread is not counted as
    // the download's.
    const auto ended = std::chrono::steady_clock::now();
    const auto stopped_at = stopper.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), download_stopped_error);
    EXPECT_TRUE(told_half);
    // Three seconds leave room for a slow machine and are still far below the stall limit of 60
    // seconds, which therefore cannot be what ended the download.
    EXPECT_LT(ended - stopped_at, seconds(3)) << "the stalled download did not stop soon";
    EXPECT_FALSE(installed);
    EXPECT_EQ(tree_digest(bundle_), before);

    // A stop set before the download begins sends no request at all.
    host_->clear_requests();
    // The same watch is used again with its stop still set. No progress can arrive, so the promise
    // that was already fulfilled is not touched.
    auto never = download_and_install(
        updater, record,
        [](std::span<const std::uint8_t>, const UpdateRecord&) { return std::expected<void, std::string>{}; }, watch);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), download_stopped_error);
    EXPECT_TRUE(host_->requests().empty());
}

// The transport through the real client: addresses and redirects that
// leave https, bodies past their bound (announced or streamed, and exactly
// at it), a feed slower in all than its bound; and a package download, which
// has no bound on its total time, finishing while it moves.
TEST_F(UpdaterTest, TransportStaysOnHttpsAndWithinItsBounds) {
    const std::string valid = serve("valid.json", offering("1.1.0"));
    // Measured from the served file, because the manifest contains the host's address and so its
    // length is not fixed. The rows on the exact bound need the true byte count.
    const std::size_t manifest_size = read_file(host_->root() / "valid.json").size();
    // Drops the five characters of `https` and puts `http` in front, leaving host, port and path
    // alone. The argument must start with `https`.
    auto plain = [](const std::string& https) { return "http" + https.substr(5); };
    // Starts from the default limits and changes only what the callback touches, so a row tightens
    // one bound and keeps the others.
    auto limits = [](const std::function<void(UpdateLimits&)>& change) {
        UpdateLimits out;
        change(out);
        return out;
    };
    // `allowed` is the bound as the message words it: whole units where the number divides evenly,
    // as in "256 KiB" for 262144, and bytes otherwise, as in "307199 bytes".
    auto too_large = [&](std::string_view path, std::string_view allowed) {
        return concat("error: could not read the response from ", host_->url(path),
                      ": the response is larger than the ", allowed, " allowed for it");
    };
    auto no_redirect = [&](std::string_view path, std::string_view to) {
        return concat("error: refusing the redirect from ", host_->url(path), " to ", plain(host_->url(to)),
                      ": the updater follows redirects to https only");
    };
    auto refused = [](std::string_view address) {
        return concat("error: refusing to request ", address, ": the updater asks https addresses only");
    };

    struct Row {
        std::string name;
        std::string address;  // a path on the fault host, or a whole address
        UpdateLimits limits;
        std::string expected;  // "update …", "installed" or "error: …"
        // Both loops below compare this value without testing for -1, so each row here has to
        // state its count.
        int requests = -1;
        seconds stall = seconds(60);
    };
    // Bounds are inclusive: a manifest of exactly `largest_manifest` bytes passes and one byte
    // more fails. 1048577 is 1024 * 1024 + 1, the smallest size over the default bound. An http
    // address is refused with no request sent, while a redirect to http costs the one request that
    // revealed it.
    const std::vector<Row> feed_rows = {
        {"an http feed address", plain(host_->url(valid)), {}, refused(plain(host_->url(valid))), 0},
        {"a feed redirected to http", "/redirect-http" + valid, {}, no_redirect("/redirect-http" + valid, valid), 1},
        {"a manifest streamed past 1 MiB", "/endless", {}, too_large("/endless", "1 MiB"), 1},
        {"a manifest announced past 1 MiB", "/huge/1048577", {}, too_large("/huge/1048577", "1 MiB"), 1},
        {"a manifest of exactly its bound", valid, limits([&](UpdateLimits& l) { l.largest_manifest = manifest_size; }),
         "update 1.1.0 " + host_->url("/files/pkg.tar.gz"), 1},
        {"a manifest a byte past its bound", valid,
         limits([&](UpdateLimits& l) { l.largest_manifest = manifest_size - 1; }),
         too_large(valid, concat(manifest_size - 1, " bytes")), 1},
        {"a feed slower in all than its bound", "/trickle/valid.json",
         limits([](UpdateLimits& l) { l.manifest_time = seconds(1); }),
         concat("error: could not read the response from ", host_->url("/trickle/valid.json"),
                ": the request took longer than the 1 second allowed for it"),
         1},
    };
    for (const auto& row : feed_rows) {
        host_->clear_requests();
        Updater updater = make_updater({row.address.starts_with("/") ? host_->url(row.address) : row.address});
        // Replaces all limits at once; a row with `{}` gets the defaults.
        updater.limits = row.limits;
        EXPECT_EQ(describe(check_for_update(updater)), row.expected) << row.name;
        EXPECT_EQ(host_->requests().size(), static_cast<std::size_t>(row.requests)) << row.name;
    }

    const std::string pkg = "/files/pkg.tar.gz";
    // 1073741825 is 1 GiB plus one byte, and the announced size alone must be enough to refuse it.
    // The last row sets `manifest_time` to one second although it fetches a package: it finishes
    // all the same, since that bound is for the feed only and a package is held just to the stall
    // limit, here 2 seconds.
    const std::vector<Row> package_rows = {
        {"an http package address", plain(host_->url(pkg)), {}, refused(plain(host_->url(pkg))), 0},
        {"a package redirected to http", "/redirect-http" + pkg, {}, no_redirect("/redirect-http" + pkg, pkg), 1},
        {"a package announced past 1 GiB", "/huge/1073741825", {}, too_large("/huge/1073741825", "1 GiB"), 1},
        {"a package streamed past its bound", "/endless",
         limits([](UpdateLimits& l) { l.largest_package = 256 * 1024; }), too_large("/endless", "256 KiB"), 1},
        {"a package of exactly its bound", pkg, limits([&](UpdateLimits& l) { l.largest_package = package_.size(); }),
         "installed", 1},
        {"a package a byte past its bound", pkg,
         limits([&](UpdateLimits& l) { l.largest_package = package_.size() - 1; }),
         too_large(pkg, concat(package_.size() - 1, " bytes")), 1},
        {"a slow but moving package finishes", "/trickle/pkg.tar.gz",
         limits([](UpdateLimits& l) { l.manifest_time = seconds(1); }), "installed", 1, seconds(2)},
    };
    for (const auto& row : package_rows) {
        host_->clear_requests();
        const std::string before = tree_digest(bundle_);
        Updater updater = make_updater({host_->url("/status/204")}, "1.0.0", row.stall);
        updater.limits = row.limits;
        UpdateRecord record{.version = "1.1.0",
                            .current_version = "1.0.0",
                            .notes = {},
                            .date = {},
                            .download_url = row.address.starts_with("/") ? host_->url(row.address) : row.address,
                            .signature = base64_of(signature_file("ED.minisig")),
                            .pubkey = pubkey(),
                            .bundle_path = bundle_};
        bool installed = false;
        auto result = download_and_install(updater, record, [&](std::span<const std::uint8_t>, const UpdateRecord&) {
            installed = true;
            return std::expected<void, std::string>{};
        });
        EXPECT_EQ(result ? "installed" : "error: " + result.error(), row.expected) << row.name;
        // The installer ran exactly when the operation succeeded, so an oversized package never
        // reaches it, not even in part.
        EXPECT_EQ(installed, static_cast<bool>(result)) << row.name;
        EXPECT_EQ(host_->requests().size(), static_cast<std::size_t>(row.requests)) << row.name;
        EXPECT_EQ(tree_digest(bundle_), before) << row.name;
    }
}

// Configured headers may carry a credential for the feed's host: a redirect
// to another host gets the default Accept and the User-Agent only, a
// redirect on the same host keeps them.
TEST_F(UpdaterTest, ConfiguredHeadersAreNeverSentToAnotherHost) {
    const std::string valid = serve("valid.json", offering("1.1.0"));
    // The configured Accept is included on purpose: it counts as a configured header too, so the
    // other host must get the default value in its place.
    Updater updater = make_updater(
        {host_->url("/redirect-host" + valid)}, "1.0.0", seconds(60),
        {{"Authorization", "Bearer feed-secret"}, {"X-Channel", "beta"}, {"Accept", "application/vnd.feed+json"}});
    // Without this the redirected request would fail on the certificate and no second request
    // could be inspected. It changes this updater only.
    updater.http.pinned_certificate->hosts.push_back("localhost");
    auto checked = check_for_update(updater);
    ASSERT_TRUE(checked && *checked) << describe(checked);
    auto requests = host_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer feed-secret");
    EXPECT_EQ(requests[0]["headers"]["x-channel"], "beta");
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/vnd.feed+json");
    // Lists the header names a request carried, in key order. Comparing them all shows that
    // nothing else leaked, whatever a configured header is called.
    auto other_host = [](const nlohmann::json& headers) {
        std::vector<std::string> names;
        for (const auto& [name, value] : headers.items()) names.push_back(name);
        return names;
    };
    EXPECT_EQ(requests[1]["path"], valid);
    EXPECT_TRUE(requests[1]["headers"]["host"].get<std::string>().starts_with("localhost:"));
    EXPECT_EQ(other_host(requests[1]["headers"]), (std::vector<std::string>{"accept", "host", "user-agent"}));
    EXPECT_EQ(requests[1]["headers"]["accept"], "application/json");

    host_->clear_requests();
    // The same updater with a redirect that stays on its host: here the headers must survive, so
    // withholding them depends on the host and not on the redirect.
    updater.settings.endpoints = {host_->url("/redirect" + valid)};
    ASSERT_TRUE(check_for_update(updater));
    requests = host_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer feed-secret");
    EXPECT_EQ(requests[1]["headers"]["x-channel"], "beta");

    host_->clear_requests();
    // Takes the record of the first check and swaps only the address, so signature and key still
    // fit the package and the download can succeed.
    UpdateRecord record = **checked;
    record.download_url = host_->url("/redirect-host/files/pkg.tar.gz");
    auto downloaded = download_and_install(updater, record, [](std::span<const std::uint8_t>, const UpdateRecord&) {
        return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(downloaded) << downloaded.error();
    requests = host_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer feed-secret");
    EXPECT_EQ(other_host(requests[1]["headers"]), (std::vector<std::string>{"accept", "host", "user-agent"}));
    // The other host gets the default Accept of a package download, not the one of the feed.
    EXPECT_EQ(requests[1]["headers"]["accept"], "application/octet-stream");
}

// The manifest is not signed: the package address it names gets the
// configured headers only when it lies on the origin of a configured feed
// address, and a redirect takes them nowhere else. The log says when they
// are held back.
TEST_F(UpdaterTest, ConfiguredHeadersGoOnlyToTheOriginsOfTheFeedAddresses) {
    const std::string valid = serve("valid.json", offering("1.1.0"));
    auto on_localhost = [](std::string address) { return address.replace(address.find("127.0.0.1"), 9, "localhost"); };
    const std::string other_origin = on_localhost(host_->url(""));
    const HttpHeaders configured = {{"Authorization", "Bearer feed-secret"}, {"X-Channel", "beta"}};
    auto names = [](const nlohmann::json& headers) {
        std::vector<std::string> out;
        for (const auto& [name, value] : headers.items()) out.push_back(name);
        return out;
    };
    const std::vector<std::string> plain = {"accept", "host", "user-agent"};
    // Compared with all that is written to stderr, so the message must appear once, with its
    // newline, and with nothing around it.
    const std::string withheld = concat("not sending the updater's configured headers to ", other_origin,
                                        ": only the origins of the update feed's addresses get them\n");

    struct Row {
        std::string name;
        std::vector<std::string> endpoints;
        std::string package;             // the manifest's package address
        // Its length is also the number of requests expected: `{true, false}` means a first
        // request with the headers and a redirected one without them.
        std::vector<bool> credentialed;  // per request of the download: sent the configured headers
        std::string log;
    };
    // The second feed address in two of the rows is never requested. Being configured is enough to
    // let its origin have the headers, for a direct download as well as after a redirect.
    const std::vector<Row> rows = {
        {"a package on the feed's origin", {host_->url(valid)}, host_->url("/files/pkg.tar.gz"), {true}, ""},
        {"a package on another origin",
         {host_->url(valid)},
         on_localhost(host_->url("/files/pkg.tar.gz")),
         {false},
         withheld},
        {"a package redirected to another origin",
         {host_->url(valid)},
         host_->url("/redirect-host/files/pkg.tar.gz"),
         {true, false},
         withheld},
        {"a package on the origin of a second feed address",
         {host_->url(valid), on_localhost(host_->url("/status/204"))},
         on_localhost(host_->url("/files/pkg.tar.gz")),
         {true},
         ""},
        {"a redirect to the origin of a second feed address",
         {host_->url(valid), on_localhost(host_->url("/status/204"))},
         host_->url("/redirect-host/files/pkg.tar.gz"),
         {true, true},
         ""},
    };
    for (const auto& row : rows) {
        Updater updater = make_updater(row.endpoints, "1.0.0", seconds(60), configured);
        updater.http.pinned_certificate->hosts.push_back("localhost");
        UpdateRecord record{.version = "1.1.0",
                            .current_version = "1.0.0",
                            .notes = {},
                            .date = {},
                            .download_url = row.package,
                            .signature = base64_of(signature_file("ED.minisig")),
                            .pubkey = pubkey(),
                            .bundle_path = bundle_};
        host_->clear_requests();
        // Must be paired with GetCapturedStderr before the next row starts a capture, so nothing
        // between the two may leave the loop.
        testing::internal::CaptureStderr();
        auto downloaded = download_and_install(updater, record, [](std::span<const std::uint8_t>, const UpdateRecord&) {
            return std::expected<void, std::string>{};
        });
        const std::string log = testing::internal::GetCapturedStderr();
        // `error()` is evaluated only when the expectation fails, because the macro skips the
        // streamed part otherwise. Reading it on a success would not be valid.
        EXPECT_TRUE(downloaded) << row.name << ": " << downloaded.error();
        EXPECT_EQ(log, row.log) << row.name;
        const auto requests = host_->requests();
        // Has to stop the test on a mismatch, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(requests.size(), row.credentialed.size()) << row.name;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& headers = requests[i]["headers"];
            EXPECT_EQ(headers["accept"], "application/octet-stream") << row.name << " #" << i;
            if (row.credentialed[i]) {
                EXPECT_EQ(headers["authorization"], "Bearer feed-secret") << row.name << " #" << i;
                EXPECT_EQ(headers["x-channel"], "beta") << row.name << " #" << i;
            } else {
                EXPECT_EQ(names(headers), plain) << row.name << " #" << i;
            }
        }
    }

    // The feed request likewise: a redirect from one feed address to the
    // origin of another keeps the headers.
    Updater updater = make_updater({host_->url("/redirect-host" + valid), on_localhost(host_->url("/status/204"))},
                                   "1.0.0", seconds(60), configured);
    updater.http.pinned_certificate->hosts.push_back("localhost");
    host_->clear_requests();
    testing::internal::CaptureStderr();
    auto checked = check_for_update(updater);
    // An empty log shows that nothing was held back: the redirect went to the origin of the second
    // configured address.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(checked && *checked) << describe(checked);
    const auto requests = host_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer feed-secret");
}

}  // namespace
}  // namespace quorvane
