// Measuring helper for bench/update_bench.py (not a test).
//   update_bench verify <public key file> <signature file> <package>
//       reads the package into memory, then prints the seconds that reading
//       the key and signature and verifying took
//   update_bench fetch <package url> <pubkey base64> <signature base64> <cert pem> <host>
//       downloads and verifies the package as the updater does (the pinned
//       certificate for <host>), hands it to an installer that does nothing,
//       and prints the package size and the process's peak RSS in KiB
//   update_bench idle
//       prints the peak RSS of this program doing nothing, in KiB
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "quorvane/minisign/minisign.hpp"
#include "updater.hpp"

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int verify(const char* key_path, const char* signature_path, const char* package_path) {
    const std::string package = read_file(package_path);
    const std::string key_text = read_file(key_path);
    const std::string signature_text = read_file(signature_path);
    const auto start = std::chrono::steady_clock::now();
    auto key = quorvane::minisign::read_public_key(key_text);
    auto signature = quorvane::minisign::read_signature(signature_text);
    bool ok = key && signature &&
              quorvane::minisign::verify(*key, *signature,
                                         {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s %.6f\n", ok ? "valid" : "invalid", took.count());
    return ok ? 0 : 1;
}

int fetch(char** argv) {
    quorvane::UpdaterSettings settings{{"https://unused.invalid/"}, argv[3], {}};
    quorvane::HttpSettings http{std::string(quorvane::updater_user_agent),
                                quorvane::platform::PinnedCertificate{{argv[6]}, read_file(argv[5])},
                                std::chrono::seconds(60)};
    auto updater = quorvane::create_updater(std::move(settings), quorvane::UpdateTarget{}, "/nonexistent",
                                            std::move(http));
    if (!updater) return 2;
    quorvane::UpdateRecord record;
    record.download_url = argv[2];
    record.signature = argv[4];
    record.pubkey = argv[3];
    std::size_t size = 0;
    auto done = quorvane::download_and_install(
        *updater, record, [&](std::span<const std::uint8_t> bytes, const quorvane::UpdateRecord&) {
            size = bytes.size();
            return std::expected<void, std::string>{};
        });
    if (!done) {
        std::fprintf(stderr, "update_bench: %s\n", done.error().c_str());
        return 1;
    }
    std::printf("%zu %ld\n", size, peak_rss_kib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "verify" && argc == 5) return verify(argv[2], argv[3], argv[4]);
    if (mode == "fetch" && argc == 7) return fetch(argv);
    if (mode == "idle") {
        std::printf("%ld\n", peak_rss_kib());
        return 0;
    }
    std::fprintf(stderr, "usage: update_bench verify KEY SIG FILE | fetch URL PUBKEY SIG CERT HOST | idle\n");
    return 2;
}
