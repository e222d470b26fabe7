// Domain to ASCII: the URL library's own UTS #46 processing against the
// libidn2 call the library made before (idn2_to_ascii_8z, nontransitional),
// and international hosts against ASCII ones through the same parser.
//
// libidn2 is loaded at run time (libidn2.so.0, which every Debian system
// has for libcurl), so the benchmark needs no build dependency on it; when
// it is absent only the library's own figures are printed. The libidn2 call
// alone is less than the library's old path cost, which wrapped it in
// further calls and checks.
//
// Each round times every measurement once, in an order rotated from round
// to round; the figures are medians over the rounds, in nanoseconds per
// host. Usage: idna_bench [rounds]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/url/url.hpp"
#include "quorvane/url/uts46.hpp"

namespace {

namespace url = quorvane::url;

// International hosts of several scripts (joiners and right-to-left text
// included), and ASCII hosts of about the same lengths.
const std::vector<std::string> international_hosts = {
    "bücher.example", "münchen.de",          "ελληνικά.gr",        "пример.испытание",
    "例え.テスト",    "نامه‌ای.com", "ශ්‍රී.lk", "ｆｕｌｌ．ｗｉｄｔｈ.example",
};
const std::vector<std::string> ascii_hosts = {
    "buecher.example", "muenchen.de", "ellinika.gr",  "primer.ispytanie",
    "tatoe.tesuto",    "nameai.com",  "shrilanka.lk", "full.width.example",
};

// libidn2's entry points, declared here (no header): flag 8 is
// IDN2_NONTRANSITIONAL.
constexpr int idn2_nontransitional = 8;
using Idn2ToAscii = int (*)(const char* input, char** output, int flags);
using Idn2Free = void (*)(void* pointer);
using Idn2CheckVersion = const char* (*)(const char* required);

struct Idn2 {
    Idn2ToAscii to_ascii = nullptr;
    Idn2Free free = nullptr;
    std::string version;
};

std::optional<Idn2> load_idn2() {
    void* library = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    Idn2 idn2;
    idn2.to_ascii = reinterpret_cast<Idn2ToAscii>(dlsym(library, "idn2_to_ascii_8z"));
    idn2.free = reinterpret_cast<Idn2Free>(dlsym(library, "idn2_free"));
    const auto check_version = reinterpret_cast<Idn2CheckVersion>(dlsym(library, "idn2_check_version"));
    if (idn2.to_ascii == nullptr || idn2.free == nullptr) return std::nullopt;
    idn2.version = check_version != nullptr ? check_version(nullptr) : "?";
    return idn2;
}

std::string idn2_ascii(const Idn2& idn2, const std::string& host) {
    char* output = nullptr;
    const int rc = idn2.to_ascii(host.c_str(), &output, idn2_nontransitional);
    std::string answer = rc == 0 && output != nullptr ? output : "<error " + std::to_string(rc) + ">";
    idn2.free(output);
    return answer;
}

struct Measurement {
    std::string name;
    std::function<std::size_t()> run_once;  // one pass over its hosts; answers a checksum
    std::size_t hosts;
    std::vector<double> ns_per_host;  // one figure per round
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::size_t sink = 0;

void time_round(Measurement& measurement, int passes) {
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass) sink += measurement.run_once();
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    measurement.ns_per_host.push_back(elapsed.count() / (passes * static_cast<double>(measurement.hosts)));
}

std::function<std::size_t()> host_parser(const std::vector<std::string>& hosts) {
    return [&hosts] {
        std::size_t length = 0;
        for (const auto& host : hosts) length += url::parse_host(host, false).value_or("").size();
        return length;
    };
}

std::function<std::size_t()> url_parser(const std::vector<std::string>& urls) {
    return [&urls] {
        std::size_t length = 0;
        for (const auto& text : urls) {
            const auto parsed = url::parse(text);
            length += parsed ? parsed->host->size() : 0;
        }
        return length;
    };
}

std::vector<std::string> as_urls(const std::vector<std::string>& hosts) {
    std::vector<std::string> urls;
    for (const auto& host : hosts) urls.push_back("https://" + host + "/account/settings?tab=profile#top");
    return urls;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    constexpr int passes = 2000;
    const auto idn2 = load_idn2();

    // Both must give the same answers, or the comparison means nothing.
    for (const auto& host : international_hosts) {
        const auto own = url::parse_host(host, false);
        if (!own) {
            std::fprintf(stderr, "idna_bench: %s refused: %s\n", host.c_str(), own.error().c_str());
            return 1;
        }
        if (idn2 && idn2_ascii(*idn2, host) != *own) {
            std::fprintf(stderr, "idna_bench: %s: libidn2 answers %s, the library %s\n", host.c_str(),
                         idn2_ascii(*idn2, host).c_str(), own->c_str());
            return 1;
        }
    }

    const auto international_urls = as_urls(international_hosts);
    const auto ascii_urls = as_urls(ascii_hosts);
    std::vector<Measurement> measurements;
    measurements.push_back(
        {"own UTS #46: parse_host, international", host_parser(international_hosts), international_hosts.size(), {}});
    measurements.push_back({"parse_host, ASCII", host_parser(ascii_hosts), ascii_hosts.size(), {}});
    measurements.push_back(
        {"whole URL, international host", url_parser(international_urls), international_urls.size(), {}});
    measurements.push_back({"whole URL, ASCII host", url_parser(ascii_urls), ascii_urls.size(), {}});
    if (idn2) {
        measurements.push_back({"libidn2 " + idn2->version + ": idn2_to_ascii_8z, international",
                                [&] {
                                    std::size_t length = 0;
                                    for (const auto& host : international_hosts) {
                                        char* output = nullptr;
                                        if (idn2->to_ascii(host.c_str(), &output, idn2_nontransitional) == 0)
                                            length += std::char_traits<char>::length(output);
                                        idn2->free(output);
                                    }
                                    return length;
                                },
                                international_hosts.size(),
                                {}});
    }

    for (auto& measurement : measurements) time_round(measurement, passes / 10);  // warm-up, not kept
    for (auto& measurement : measurements) measurement.ns_per_host.clear();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < measurements.size(); ++i) {
            time_round(measurements[(i + static_cast<std::size_t>(round)) % measurements.size()], passes);
        }
    }

    std::printf("Domain to ASCII, %zu international and %zu ASCII hosts; Unicode %s tables; median of %d rounds\n",
                international_hosts.size(), ascii_hosts.size(), std::string(url::uts46::unicode_version()).c_str(),
                rounds);
    std::printf("%-52s %12s\n", "", "ns per host");
    std::vector<double> figures;
    for (const auto& measurement : measurements) {
        figures.push_back(median(measurement.ns_per_host));
        std::printf("%-52s %12.0f\n", measurement.name.c_str(), figures.back());
    }
    if (!idn2) std::printf("libidn2 (libidn2.so.0) is absent: no reference figure\n");
    std::printf("\nInternational host / ASCII host, parse_host:      %5.2f\n", figures[0] / figures[1]);
    std::printf("International host / ASCII host, whole URL:       %5.2f\n", figures[2] / figures[3]);
    if (idn2) std::printf("libidn2 call / own domain to ASCII (parse_host): %5.2f\n", figures[4] / figures[0]);
    return sink == 0 ? 1 : 0;
}
