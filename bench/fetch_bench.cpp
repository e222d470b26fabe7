// Measuring helper for bench/update_bench.py (not a test): download and
// verification of a package, as the updater does them.
//   fetch_bench <package url> <pubkey base64> <signature base64> <cert pem> <host>
//       downloads and verifies the package (trusting the certificate for
//       <host>), hands it to an installer that does nothing, and prints the
//       package size and the process's peak RSS in KiB. The package is
//       offered to com.quorvane.tessarine 1.0.0 (app) as version 1.1.0, so
//       its signature carries that release statement.
//   fetch_bench idle
//       prints the peak RSS of this program doing nothing, in KiB
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "file_contents.hpp"
#include "update/updater.hpp"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int fetch(char** argv) {
    quorvane::UpdaterSettings settings{{"https://unused.quorvane.localhost/"}, argv[2], {}};
    quorvane::HttpSettings http{std::string(quorvane::updater_user_agent),
                                quorvane::platform::PinnedCertificate{{argv[5]}, file_contents(argv[4])},
                                std::chrono::seconds(60)};
    auto updater = quorvane::create_updater(
        std::move(settings),
        quorvane::current_update_target(*quorvane::semver::parse("1.0.0"), "app", "com.quorvane.tessarine"),
        "/nonexistent", std::move(http));
    if (!updater) return 2;
    quorvane::UpdateRecord record;
    record.version = "1.1.0";
    record.current_version = "1.0.0";
    record.download_url = argv[1];
    record.signature = argv[3];
    record.pubkey = argv[2];
    std::size_t size = 0;
    auto done = quorvane::download_and_install(*updater, record,
                                               [&](std::span<const std::uint8_t> bytes, const quorvane::UpdateRecord&) {
                                                   size = bytes.size();
                                                   return std::expected<void, std::string>{};
                                               });
    if (!done) {
        std::fprintf(stderr, "fetch_bench: %s\n", done.error().c_str());
        return 1;
    }
    std::printf("%zu %ld\n", size, peak_rss_kib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 6) return fetch(argv);
    if (argc == 2 && mode == "idle") {
        std::printf("%ld\n", peak_rss_kib());
        return 0;
    }
    std::fprintf(stderr, "usage: fetch_bench URL PUBKEY SIG CERT HOST | idle\n");
    return 2;
}
