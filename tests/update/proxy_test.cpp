// The way the updater's requests take: the resolver's answers as routes, and
// the real HTTP client through the tests' logging proxy (connect_proxy.py) to
// the local fault host, for the feed, the package and every redirect.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "quorvane/text/concat.hpp"
#include "test_support.hpp"
#include "update/proxy_route.hpp"
#include "update/updater.hpp"

namespace quorvane {
namespace {

using namespace update_test;

struct RouteRow {
    std::string uri;
    std::string proxy;  // what libcurl is given; "error: <text>" for a refusal
    std::string shown;
};

TEST(ProxyRoute, EachAnswerOfTheResolverAsLibcurlTakesIt) {
    const std::vector<RouteRow> rows = {
        {"direct://", "", "direct://"},
        {"http://proxy.quorvane.localhost:3128", "http://proxy.quorvane.localhost:3128",
         "http://proxy.quorvane.localhost:3128"},
        {"HTTP://proxy.quorvane.localhost:3128/", "http://proxy.quorvane.localhost:3128",
         "http://proxy.quorvane.localhost:3128"},
        {"https://proxy.quorvane.localhost:3129", "https://proxy.quorvane.localhost:3129",
         "https://proxy.quorvane.localhost:3129"},
        {"http://tess:s%40cret@proxy.quorvane.localhost:3128", "http://tess:s%40cret@proxy.quorvane.localhost:3128",
         "http://proxy.quorvane.localhost:3128"},
        // A password holding '/', '@' and ':': percent-encoded, as the
        // desktop's settings give it, it is sent and never shown; raw, a '/'
        // would end the host early, so the address is refused, shown
        // without anything before its last '@'.
        {"http://tess:p%2Fa%40s%3As@proxy.quorvane.localhost:3128",
         "http://tess:p%2Fa%40s%3As@proxy.quorvane.localhost:3128", "http://proxy.quorvane.localhost:3128"},
        {"http://tess:p@s:s@proxy.quorvane.localhost:3128", "http://tess:p%40s%3As@proxy.quorvane.localhost:3128",
         "http://proxy.quorvane.localhost:3128"},
        {"http://tess:p/a@s:s@proxy.quorvane.localhost:3128",
         "error: http://proxy.quorvane.localhost:3128 (not a proxy address: a '/', '?' or '#' in its user name or "
         "password must be percent-encoded)",
         ""},
        {"http://tess:1234/a@s@proxy.quorvane.localhost:3128",
         "error: http://proxy.quorvane.localhost:3128 (not a proxy address: a '/', '?' or '#' in its user name or "
         "password must be percent-encoded)",
         ""},
        {"socks5://tess:p/a@proxy.quorvane.localhost:1080",
         "error: socks5://proxy.quorvane.localhost:1080 (not a proxy address: a '/', '?' or '#' in its user name or "
         "password must be percent-encoded)",
         ""},
        {"tess:p/a@proxy.quorvane.localhost:3128", "error: proxy.quorvane.localhost:3128 (not a proxy address)", ""},
        {"http://proxy quorvane:3128",
         "error: http://proxy quorvane:3128 (not a proxy address: invalid domain character)", ""},
        {"socks://proxy.quorvane.localhost:1080", "socks5h://proxy.quorvane.localhost:1080",
         "socks://proxy.quorvane.localhost:1080"},
        {"socks5://proxy.quorvane.localhost:1080", "socks5h://proxy.quorvane.localhost:1080",
         "socks5://proxy.quorvane.localhost:1080"},
        {"socks4a://proxy.quorvane.localhost:1080", "socks4a://proxy.quorvane.localhost:1080",
         "socks4a://proxy.quorvane.localhost:1080"},
        {"socks4://proxy.quorvane.localhost:1080", "socks4://proxy.quorvane.localhost:1080",
         "socks4://proxy.quorvane.localhost:1080"},
        {"ftp://tess:secret@proxy.quorvane.localhost:21",
         "error: ftp://proxy.quorvane.localhost (a proxy of the unknown kind `ftp`)", ""},
        {"proxy.quorvane.localhost:3128", "error: proxy.quorvane.localhost:3128 (not a proxy address)", ""},
        {"http://", "error: http:// (a proxy address without a host)", ""},
    };
    for (const auto& row : rows) {
        auto route = proxy_route(row.uri);
        const std::string proxy = route ? route->proxy : "error: " + route.error();
        EXPECT_EQ(proxy, row.proxy) << row.uri;
        if (route) {
            EXPECT_EQ(route->shown, row.shown) << row.uri;
        }
    }
}

TEST(ProxyRoute, TheResolversAnswerInItsOrderOrOneClearText) {
    const std::string address = "https://tessarine.quorvane.localhost/latest.json";
    auto answering = [](Result<std::vector<std::string>> answer) -> platform::ProxyResolver {
        return [answer](const std::string&) { return answer; };
    };
    struct Row {
        std::string name;
        platform::ProxyResolver resolver;
        std::string expected;  // the routes' proxies joined by " | ", or "error: <text>"
    };
    const std::vector<Row> rows = {
        {"no resolver: direct", {}, ""},
        {"direct", answering(std::vector<std::string>{"direct://"}), ""},
        {"proxies in order, direct last",
         answering(
             std::vector<std::string>{"http://a.quorvane.localhost:1", "socks://b.quorvane.localhost:2", "direct://"}),
         "http://a.quorvane.localhost:1 | socks5h://b.quorvane.localhost:2 | "},
        {"an unknown kind is left out",
         answering(std::vector<std::string>{"gopher://a.quorvane.localhost:1", "http://b.quorvane.localhost:2"}),
         "http://b.quorvane.localhost:2"},
        {"only unknown kinds",
         answering(std::vector<std::string>{"gopher://a.quorvane.localhost:1", "ftp://u:p@b.quorvane.localhost:2"}),
         "error: the proxy settings name no proxy the updater can use for " + address +
             ": gopher://a.quorvane.localhost:1 (a proxy of the unknown kind `gopher`), ftp://b.quorvane.localhost:2 "
             "(a proxy of the unknown kind `ftp`); it uses http, https and SOCKS proxies"},
        {"nothing", answering(std::vector<std::string>{}), "error: the proxy settings name no way to reach " + address},
        {"the lookup fails",
         answering(std::unexpected(std::string("the proxy configuration script could not be read"))),
         "error: could not find out which proxy to use for " + address +
             ": the proxy configuration script could not be read"},
    };
    for (const auto& row : rows) {
        auto routes = proxy_routes(row.resolver, address);
        std::string actual;
        if (!routes) {
            actual = "error: " + routes.error();
        } else {
            for (std::size_t i = 0; i < routes->size(); ++i) actual += (i == 0 ? "" : " | ") + (*routes)[i].proxy;
        }
        EXPECT_EQ(actual, row.expected) << row.name;
    }
}

// A port of 127.0.0.1 that nothing listens on.
int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Sets an environment variable for the life of this object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A resolver that answers `proxies` for every address and remembers what it
// was asked.
struct RecordingResolver {
    std::vector<std::string> proxies;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    platform::ProxyResolver resolver() const {
        return [*this](const std::string& address) -> Result<std::vector<std::string>> {
            std::lock_guard lock(*mutex);
            asked->push_back(address);
            return proxies;
        };
    }
};

class ThroughTheProxy : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        host_ = std::make_unique<FaultHost>(dir_->path() / "host");
        proxy_ = std::make_unique<ConnectProxy>(dir_->path() / "proxy");
        guarded_ = std::make_unique<ConnectProxy>(dir_->path() / "guarded", "tess:s3cret");
        key_ = make_key_pair(dir_->path(), "main");
        package_.resize(64 * 1024);
        randombytes_buf(package_.data(), package_.size());
        write_file(host_->root() / "pkg.tar.gz", package_);
        sign(key_, host_->root() / "pkg.tar.gz", dir_->path() / "pkg.minisig", false, release_statement("1.1.0"));
        write_file(host_->root() / "latest.json",
                   concat(R"({"version":"1.1.0","platforms":{"linux-x86_64-app":{"url":")",
                          host_->url("/redirect/files/pkg.tar.gz"), R"(","signature":")",
                          base64_of(read_file(dir_->path() / "pkg.minisig")), R"("}}})"));
    }
    static void TearDownTestSuite() {
        guarded_.reset();
        proxy_.reset();
        host_.reset();
        dir_.reset();
    }
    void SetUp() override {
        host_->clear_requests();
        proxy_->clear_tunnels();
        guarded_->clear_tunnels();
    }

    static Updater updater(platform::ProxyResolver proxies) {
        HttpSettings http{std::string(updater_user_agent),
                          platform::PinnedCertificate{{"127.0.0.1"}, host_->certificate_pem()}};
        http.proxies = std::move(proxies);
        auto made =
            create_updater(UpdaterSettings{{host_->url("/files/latest.json")}, base64_of(key_.public_key_text), {}},
                           UpdateTarget{*semver::parse("1.0.0"), "linux", "x86_64", "app", std::string(test_product)},
                           dir_->path() / "bundle", std::move(http));
        EXPECT_TRUE(made) << made.error();
        return *made;
    }

    // The check, then the download of what it found; "" or the first error.
    static std::string check_and_download(const Updater& updater) {
        auto found = check_for_update(updater);
        if (!found) return "check: " + found.error();
        if (!*found) return "check: no update";
        std::size_t received = 0;
        auto installed = download_and_install(updater, **found, [&](std::span<const std::uint8_t> bytes, const auto&) {
            received = bytes.size();
            return Result<void>{};
        });
        if (!installed) return "download: " + installed.error();
        return received == package_.size() ? "" : "download: wrong size";
    }

    // The host and port the proxy is asked to tunnel to.
    static std::string host_target() { return host_->url("").substr(std::string("https://").size()); }

    static std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& request : host_->requests()) out.push_back(request["path"].get<std::string>());
        return out;
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<FaultHost> host_;
    static inline std::unique_ptr<ConnectProxy> proxy_;
    static inline std::unique_ptr<ConnectProxy> guarded_;
    static inline KeyPair key_;
    static inline std::string package_;
};

const std::vector<std::string> all_paths = {"/files/latest.json", "/redirect/files/pkg.tar.gz", "/files/pkg.tar.gz"};

// The feed, the package and the package's redirect each ask the resolver and
// each go through the proxy it names, on a tunnel of their own.
TEST_F(ThroughTheProxy, TheCheckAndTheDownloadGoThroughTheProxyTheSettingsName) {
    RecordingResolver desktop{{proxy_->uri()}};
    EXPECT_EQ(check_and_download(updater(desktop.resolver())), "");
    EXPECT_EQ(*desktop.asked,
              (std::vector<std::string>{host_->url("/files/latest.json"), host_->url("/redirect/files/pkg.tar.gz"),
                                        host_->url("/files/pkg.tar.gz")}));
    EXPECT_EQ(paths(), all_paths);
    const auto tunnels = proxy_->tunnels();
    ASSERT_EQ(tunnels.size(), 3u);
    for (const auto& tunnel : tunnels) {
        EXPECT_EQ(tunnel["target"], host_target());
        EXPECT_EQ(tunnel["user_agent"], updater_user_agent);
        EXPECT_EQ(tunnel["status"], 200);
    }
}

// A SOCKS proxy carries them the same way, with credentials when its
// address has them.
TEST_F(ThroughTheProxy, SocksProxiesCarryThemToo) {
    struct Row {
        const ConnectProxy* proxy;
        std::string uri;
        nlohmann::json user;
    };
    const std::vector<Row> rows = {
        {proxy_.get(), proxy_->uri({}, "socks"), nullptr},
        {proxy_.get(), proxy_->uri({}, "socks5"), nullptr},
        {guarded_.get(), guarded_->uri("tess:s3cret", "socks5"), "tess"},
    };
    for (const auto& row : rows) {
        host_->clear_requests();
        row.proxy->clear_tunnels();
        EXPECT_EQ(check_and_download(updater(RecordingResolver{{row.uri}}.resolver())), "") << row.uri;
        EXPECT_EQ(paths(), all_paths) << row.uri;
        const auto tunnels = row.proxy->tunnels();
        ASSERT_EQ(tunnels.size(), 3u) << row.uri;
        for (const auto& tunnel : tunnels) {
            EXPECT_EQ(tunnel["kind"], "socks5") << row.uri;
            EXPECT_EQ(tunnel["target"], host_target()) << row.uri;
            EXPECT_EQ(tunnel["user"], row.user) << row.uri;
            EXPECT_EQ(tunnel["status"], 200) << row.uri;
        }
    }
}

// Credentials travel only inside the proxy's URI, and texts never show them.
TEST_F(ThroughTheProxy, CredentialsInTheProxysAddressAreSentAndNeverShown) {
    EXPECT_EQ(check_and_download(updater(RecordingResolver{{guarded_->uri("tess:s3cret")}}.resolver())), "");
    ASSERT_EQ(guarded_->tunnels().size(), 3u);
    EXPECT_EQ(guarded_->tunnels().front()["user"], "tess");

    host_->clear_requests();
    const std::string refused =
        check_and_download(updater(RecordingResolver{{guarded_->uri("tess:wr0ng")}}.resolver()));
    EXPECT_TRUE(refused.starts_with(concat("check: could not send the request to ", host_->url("/files/latest.json"),
                                           " through the proxy ", guarded_->uri(), ": ")))
        << refused;
    EXPECT_EQ(refused.find("wr0ng"), std::string::npos) << refused;
    EXPECT_TRUE(paths().empty());
}

// A password holding '/', '@' and ':' reaches the proxy when the address
// percent-encodes it, and no text shows it either way.
TEST_F(ThroughTheProxy, APasswordWithSlashAtAndColonIsSentEncodedAndNeverShown) {
    const ConnectProxy awkward(dir_->path() / "awkward", "tess:p/a@s:s");
    EXPECT_EQ(check_and_download(updater(RecordingResolver{{awkward.uri("tess:p%2Fa%40s%3As")}}.resolver())), "");
    const auto sent = awkward.tunnels();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent.front()["user"], "tess");
    EXPECT_EQ(sent.front()["status"], 200);

    awkward.clear_tunnels();
    host_->clear_requests();
    const std::string refused =
        check_and_download(updater(RecordingResolver{{awkward.uri("tess:p/a@s:s")}}.resolver()));
    EXPECT_NE(refused.find(concat("the proxy settings name no proxy the updater can use for ",
                                  host_->url("/files/latest.json"), ": ", awkward.uri(), " (not a proxy address: ")),
              std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("p/a"), std::string::npos) << refused;
    EXPECT_TRUE(awkward.tunnels().empty());
    EXPECT_TRUE(paths().empty());
}

// "direct://" goes direct even when the environment names a proxy: libcurl
// reads no proxy variable, the resolver is the one source.
TEST_F(ThroughTheProxy, DirectWhenTheSettingsSaySoWhateverTheEnvironment) {
    const ScopedEnv https("https_proxy", proxy_->uri());
    const ScopedEnv upper("HTTPS_PROXY", proxy_->uri());
    const ScopedEnv all("ALL_PROXY", proxy_->uri());
    EXPECT_EQ(check_and_download(updater(RecordingResolver{{"direct://"}}.resolver())), "");
    EXPECT_EQ(paths(), all_paths);
    EXPECT_TRUE(proxy_->tunnels().empty());
}

// The environment's no_proxy does not take a request off the proxy the
// settings name.
TEST_F(ThroughTheProxy, TheEnvironmentsExceptionsDoNotBypassTheSettings) {
    const ScopedEnv none("no_proxy", "127.0.0.1,localhost");
    const ScopedEnv upper("NO_PROXY", "127.0.0.1,localhost");
    EXPECT_EQ(check_and_download(updater(RecordingResolver{{proxy_->uri()}}.resolver())), "");
    EXPECT_EQ(proxy_->tunnels().size(), 3u);
}

// Of several proxies the first that can be reached carries the request; when
// none can, the request fails naming the proxy and never goes direct.
TEST_F(ThroughTheProxy, TheFirstProxyThatAnswersAndNeverDirectInstead) {
    const std::string unreachable = concat("http://127.0.0.1:", closed_port());
    EXPECT_EQ(check_and_download(updater(RecordingResolver{{unreachable, proxy_->uri()}}.resolver())), "");
    EXPECT_EQ(proxy_->tunnels().size(), 3u);

    host_->clear_requests();
    const std::string failed = check_and_download(updater(RecordingResolver{{unreachable}}.resolver()));
    EXPECT_TRUE(failed.starts_with(concat("check: could not send the request to ", host_->url("/files/latest.json"),
                                          " through the proxy ", unreachable, ": ")))
        << failed;
    EXPECT_TRUE(paths().empty());
}

// A failed lookup or a proxy of a kind the updater cannot use fails the
// request with its text before anything is sent.
TEST_F(ThroughTheProxy, ALookupThatFailsSendsNothing) {
    const std::string feed = host_->url("/files/latest.json");
    const platform::ProxyResolver failing = [](const std::string&) -> Result<std::vector<std::string>> {
        return fail(std::string("the proxy configuration script could not be read"));
    };
    EXPECT_EQ(check_and_download(updater(failing)), concat("check: could not find out which proxy to use for ", feed,
                                                           ": the proxy configuration script could not be read"));
    EXPECT_EQ(check_and_download(updater(RecordingResolver{{"gopher://127.0.0.1:70"}}.resolver())),
              concat("check: the proxy settings name no proxy the updater can use for ", feed,
                     ": gopher://127.0.0.1:70 (a proxy of the unknown kind `gopher`); it uses http, https and SOCKS "
                     "proxies"));
    EXPECT_TRUE(paths().empty());
    EXPECT_TRUE(proxy_->tunnels().empty());
}

}  // namespace
}  // namespace quorvane
