// Shared pieces of the update tests: temporary folders, files, running the
// real minisign and openssl programs, and the local fault host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace update_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view contents);
std::string quote(const fs::path& path);  // for a shell command line

// Runs a shell command; its exit status (-1 when it did not run).
int run(const std::string& command);

std::string base64_of(std::string_view text);

// A minisign key pair made by the real program, without a password.
struct KeyPair {
    fs::path public_key;
    fs::path secret_key;
    std::string public_key_text;
};
KeyPair make_key_pair(const fs::path& dir, std::string_view name);

// The product the tests' updaters and packages are for.
inline constexpr std::string_view test_product = "com.quorvane.tessarine";

// The release statement the release tool signs with: the trusted comment of
// a package of `version` for `platform`.
std::string release_statement(std::string_view version, std::string_view platform = "linux-x86_64-app",
                              std::string_view product = test_product);

// Signs `file` with the real program into `signature` (prehashed unless
// legacy) with `trusted_comment` (minisign's own when empty).
void sign(const KeyPair& key, const fs::path& file, const fs::path& signature, bool legacy,
          std::string_view trusted_comment);

// A digest of every path, file content and modification time under `dir`.
std::string tree_digest(const fs::path& dir);

// A server script of the tests run by python3, which binds a free port of
// 127.0.0.1 and prints it as its first line; ended (SIGTERM) when this goes.
class LocalServer {
public:
    explicit LocalServer(std::vector<std::string> args);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    int port() const { return port_; }

private:
    int port_ = 0;
    int pid_ = -1;
};

// The JSON lines of a server's log file.
std::vector<nlohmann::json> json_lines(const fs::path& log);

// The local HTTPS fault host (fault_host.py) with a throw-away certificate
// for 127.0.0.1 and localhost, on a free port of 127.0.0.1.
class FaultHost {
public:
    explicit FaultHost(const fs::path& dir);
    ~FaultHost();
    FaultHost(const FaultHost&) = delete;
    FaultHost& operator=(const FaultHost&) = delete;

    // https://127.0.0.1:<port><path>; the localhost form names the same host
    // by a name the certificate is not pinned for.
    std::string url(std::string_view path) const;
    std::string localhost_url(std::string_view path) const;
    const fs::path& root() const { return root_; }  // files served under /files/
    const std::string& certificate_pem() const { return pem_; }

    // Requests since the last clear, in order: {"path", "headers"}.
    std::vector<nlohmann::json> requests() const;
    void clear_requests() const;

private:
    fs::path root_;
    fs::path log_;
    std::string pem_;
    std::optional<LocalServer> server_;
};

// The tests' logging proxy for https addresses (tests/e2e/connect_proxy.py:
// HTTP CONNECT and SOCKS 5 on one port), asking for `credentials`
// ("user:password") when given.
class ConnectProxy {
public:
    explicit ConnectProxy(const fs::path& dir, std::string_view credentials = {});
    // <scheme>://127.0.0.1:<port>, with `userinfo@` when given.
    std::string uri(std::string_view userinfo = {}, std::string_view scheme = "http") const;
    // The tunnels asked for since the last clear, in order:
    // {"kind", "target", "user_agent", "user", "status"}.
    std::vector<nlohmann::json> tunnels() const { return json_lines(log_); }
    void clear_tunnels() const;

private:
    fs::path log_;
    std::optional<LocalServer> server_;
};

}  // namespace update_test
