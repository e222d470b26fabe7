/*
 * Gives the update tests real files, real minisign signatures and real local servers, and throws
 * when a piece cannot be set up. Programs are started through run() with paths passed through
 * quote(), while LocalServer starts python3 without a shell. FaultHost and ConnectProxy each
 * prepare their files first, then start a LocalServer that reports its port. They learn what
 * clients did from the log file they name to the script, one JSON value a line, read back by
 * json_lines().
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <sodium.h>

#include "quorvane/minisign/base64.hpp"

// POSIX leaves this declaration to the program. It hands the test's own environment to python3.
extern char** environ;

namespace update_test {

TempDir::TempDir() {
    // mkdtemp writes the final name over the six X's, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "quorvane-update-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form does not throw on a failed removal, which in a destructor would end the
    // program.
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view contents) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quote(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    // Also -1 when a signal ended the shell. A command the shell cannot find gives 127, not -1.
    return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

std::string base64_of(std::string_view text) {
    return quorvane::base64::encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

KeyPair make_key_pair(const fs::path& dir, std::string_view name) {
    KeyPair key{dir / (std::string(name) + ".pub"), dir / (std::string(name) + ".key"), {}};
    // -W makes a key without a password, so nothing waits for input, and -f replaces an existing
    // pair.
    if (run("minisign -G -W -f -p " + quote(key.public_key) + " -s " + quote(key.secret_key) + " >/dev/null") != 0) {
        throw std::runtime_error("minisign -G failed");
    }
    key.public_key_text = read_file(key.public_key);
    return key;
}

std::string release_statement(std::string_view version, std::string_view platform, std::string_view product) {
    return std::string("quorvane-release product=") + std::string(product) + " version=" + std::string(version) +
           " platform=" + std::string(platform);
}

void sign(const KeyPair& key, const fs::path& file, const fs::path& signature, bool legacy,
          std::string_view trusted_comment) {
    std::string command = "minisign -S -s " + quote(key.secret_key) + " -m " + quote(file) + " -x " + quote(signature);
    if (legacy) command += " -l";
    if (!trusted_comment.empty()) command += " -t " + quote(std::string(trusted_comment));
    if (run(command + " >/dev/null") != 0) throw std::runtime_error("minisign -S failed");
}

std::string tree_digest(const fs::path& dir) {
    std::ostringstream listing;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.push_back(entry.path());
    // Directory iteration has no fixed order; without sorting, an unchanged tree could give
    // another digest.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        // The path includes `dir` itself, so digests compare one folder over time, not two copies
        // in different places.
        listing << path.string() << '\n';
        // In nanoseconds: libc++ counts file times in a 128-bit type that
        // streams do not print.
        listing << std::chrono::duration_cast<std::chrono::nanoseconds>(fs::last_write_time(path).time_since_epoch())
                       .count()
                << '\n';
        if (fs::is_regular_file(path)) listing << read_file(path) << '\n';
    }
    const std::string text = listing.str();
    unsigned char digest[32];
    // No key is given, so this is a plain 32-byte BLAKE2b hash.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    return quorvane::base64::encode(digest, sizeof digest);
}

FaultHost::FaultHost(const fs::path& dir) : root_(dir / "root"), log_(dir / "requests.jsonl") {
    fs::create_directories(root_);
    const fs::path cert = dir / "cert.pem";
    const fs::path key = dir / "key.pem";
    const int made =
        run("openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 2 -subj "
            "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -addext "
            "basicConstraints=critical,CA:FALSE -keyout " +
            quote(key) + " -out " + quote(cert) + " 2>/dev/null");
    if (made != 0) throw std::runtime_error("openssl could not make the fault host's certificate");
    // Kept for the clients, which pin this certificate.
    pem_ = read_file(cert);
    write_file(log_, "");
    // Started last, since the certificate, key, served folder and log passed to the script must
    // exist by then.
    server_.emplace(std::vector<std::string>{FAULT_HOST_SCRIPT, "--cert", cert.string(), "--key", key.string(),
                                             "--root", root_.string(), "--log", log_.string()});
}

// Returns once the script has printed its port, so a client can be given the address straight
// away.
LocalServer::LocalServer(std::vector<std::string> args) {
    // Becomes argv[0], which moves the script to args.at(1), the name used in the errors below.
    args.insert(args.begin(), "python3");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    // These point into the strings of `args`, which must not change before the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy open, the read below would never see the end of the pipe if the script died
    // without printing.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("could not start " + args.at(1));
    }
    pid_ = pid;
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    // atoi gives 0 for an empty or non-numeric line. The child is ended here because a constructor
    // that throws gets no destructor call.
    if (port_ <= 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error(args.at(1) + " did not report its port");
    }
}

LocalServer::~LocalServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting reaps the child and makes sure that it is gone before its folder is removed.
        waitpid(pid_, nullptr, 0);
    }
}

FaultHost::~FaultHost() = default;

// `path` is appended as it is, so it needs its leading slash.
std::string FaultHost::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
}

std::string FaultHost::localhost_url(std::string_view path) const {
    return "https://localhost:" + std::to_string(server_->port()) + std::string(path);
}

std::vector<nlohmann::json> FaultHost::requests() const { return json_lines(log_); }

void FaultHost::clear_requests() const { write_file(log_, ""); }

ConnectProxy::ConnectProxy(const fs::path& dir, std::string_view credentials) : log_(dir / "tunnels.jsonl") {
    fs::create_directories(dir);
    // Makes the log exist from the start, so tunnels() gives an empty list before the first
    // request instead of throwing.
    write_file(log_, "");
    std::vector<std::string> args = {CONNECT_PROXY_SCRIPT, "--log", log_.string()};
    if (!credentials.empty()) args.insert(args.end(), {"--auth", std::string(credentials)});
    server_.emplace(std::move(args));
}

std::string ConnectProxy::uri(std::string_view userinfo, std::string_view scheme) const {
    return std::string(scheme) + "://" + (userinfo.empty() ? std::string() : std::string(userinfo) + "@") +
           "127.0.0.1:" + std::to_string(server_->port());
}

void ConnectProxy::clear_tunnels() const { write_file(log_, ""); }

std::vector<nlohmann::json> json_lines(const fs::path& log) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        // A line that is not valid JSON throws, which fails the test rather than dropping an
        // entry.
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

}  // namespace update_test
