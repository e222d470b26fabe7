// URL pattern matching: the library's own regular expression engine against
// the std::wregex path it replaced (libstdc++'s breadth-first mode, kept in
// fuzz/urlpattern_regex/std_regex_path.cpp), on the regular expressions and
// component inputs of the URL pattern conformance data and on long inputs
// (10 kB, 1 MB) to show how matching time grows.
//
// Each round times every measurement once, in an order rotated from round
// to round; the figures are medians over the rounds. Usage:
// urlpattern_regex_bench [rounds] (reads urlpatterntestdata.json from the
// test data folder the build was configured with).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pattern_parser.hpp"
#include "quorvane/urlpattern/urlpattern.hpp"
#include "regex_engine.hpp"
#include "regex_generator.hpp"
#include "std_regex_path.hpp"
#include "unicode.hpp"
#include "wpt_data.hpp"

namespace {

namespace detail = quorvane::urlpattern::detail;
namespace reference = quorvane::regex_reference;
namespace up = quorvane::urlpattern;

struct Case {
    detail::CompiledRegex engine;
    std::shared_ptr<reference::StdRegexHandle> former;
    std::u32string input;
};

// One component's generated regular expression, compiled by both paths.
std::optional<Case> make_case(std::string_view pattern, const detail::ParseOptions& options, std::string_view input) {
    const auto identity = [](std::u32string_view v) -> up::expected<std::u32string, std::string> {
        return std::u32string(v);
    };
    const auto parts = detail::parse_pattern_string(detail::decode_utf8_lossy(pattern), options, identity);
    if (!parts) return std::nullopt;
    const std::u32string source = detail::generate_regex_and_names(*parts, options).source;
    auto engine = detail::compile_regexp(source, options.ignore_case);
    auto former = std::make_shared<reference::StdRegexHandle>(
        reference::std_regex_compile(source.data(), source.size(), options.ignore_case));
    if (!engine || !*former) return std::nullopt;
    return Case{std::move(*engine), std::move(former), detail::decode_utf8_lossy(input)};
}

std::vector<Case> conformance_cases(const nlohmann::json& data) {
    static const std::pair<const char*, std::function<std::string(const up::UrlPattern&)>> components[] = {
        {"protocol", &up::UrlPattern::protocol}, {"username", &up::UrlPattern::username},
        {"password", &up::UrlPattern::password}, {"hostname", &up::UrlPattern::hostname},
        {"port", &up::UrlPattern::port},         {"pathname", &up::UrlPattern::pathname},
        {"search", &up::UrlPattern::search},     {"hash", &up::UrlPattern::hash},
    };
    std::vector<Case> cases;
    for (const auto& entry : data) {
        const auto& args = entry["pattern"];
        if (args.empty() || !entry.contains("expected_match") || !entry["expected_match"].is_object()) continue;
        up::Options options;
        for (const auto& a : args) {
            if (a.is_object() && a.contains("ignoreCase")) options.ignore_case = a["ignoreCase"].get<bool>();
        }
        up::expected<up::UrlPattern, std::string> pattern = up::unexpected(std::string("not a string"));
        if (args[0].is_string()) pattern = up::compile(args[0].get<std::string>(), options);
        if (!pattern) continue;
        for (const auto& [name, accessor] : components) {
            const auto& match = entry["expected_match"];
            if (!match.contains(name)) continue;
            detail::ParseOptions parse = std::string_view(name) == "hostname"   ? detail::hostname_options()
                                         : std::string_view(name) == "pathname" ? detail::pathname_options()
                                                                                : detail::default_options();
            parse.ignore_case = options.ignore_case;
            if (auto c = make_case(accessor(*pattern), parse, match[name]["input"].get<std::string>())) {
                cases.push_back(std::move(*c));
            }
        }
    }
    return cases;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs every case once; the answers are counted so that nothing is optimised away.
double time_engine(const std::vector<Case>& cases, std::size_t& matches) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) matches += detail::exec_regexp(c.engine, c.input).has_value();
    return seconds_since(start);
}

double time_former(const std::vector<Case>& cases, std::size_t& matches, bool& refused) {
    long offsets[256];
    std::size_t groups = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        const int status =
            reference::std_regex_exec(c.former->get(), c.input.data(), c.input.size(), offsets, 128, &groups);
        matches += status == reference::kStdRegexMatch;
        refused = refused || status == reference::kStdRegexRefusedInput;
    }
    return seconds_since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Row {
    std::string name;
    std::vector<Case> cases;
    std::size_t rounds;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 21;
    const auto data = quorvane::wpt::load("urlpatterntestdata.json");
    if (!data) {
        std::fprintf(stderr, "urlpattern_regex_bench: %s\n",
                     quorvane::wpt::missing_data_message("urlpattern/resources/urlpatterntestdata.json").c_str());
        return 1;
    }
    std::vector<Row> rows;
    rows.push_back({"conformance data", conformance_cases(*data), rounds});
    // Long inputs: "/:a/:b" and "/*" against a long last segment.
    const detail::ParseOptions path = detail::pathname_options();
    for (const std::size_t size : {std::size_t{10'000}, std::size_t{1'000'000}}) {
        const std::string tail(size, 'a');
        std::vector<Case> cases;
        for (const char* pattern : {"/:a/:b", "/*"}) {
            if (auto c = make_case(pattern, path, "/x/" + tail)) cases.push_back(std::move(*c));
        }
        rows.push_back({size >= 1'000'000 ? "1 MB input" : "10 kB input", std::move(cases),
                        size >= 1'000'000 ? std::max<std::size_t>(rounds / 4, 3) : rounds});
    }

    std::printf("%-18s %6s %14s %14s %8s\n", "workload", "cases", "engine", "std::regex", "ratio");
    for (const Row& row : rows) {
        std::vector<double> engine;
        std::vector<double> former;
        std::size_t engine_matches = 0;
        std::size_t former_matches = 0;
        bool refused = false;
        for (std::size_t round = 0; round < row.rounds; ++round) {
            // Alternate which side runs first.
            if (round % 2 == 0) {
                engine.push_back(time_engine(row.cases, engine_matches));
                former.push_back(time_former(row.cases, former_matches, refused));
            } else {
                former.push_back(time_former(row.cases, former_matches, refused));
                engine.push_back(time_engine(row.cases, engine_matches));
            }
        }
        const double e = median(engine) / static_cast<double>(row.cases.size());
        const double f = median(former) / static_cast<double>(row.cases.size());
        std::printf("%-18s %6zu %11.2f us %11.2f us %7.2fx%s%s\n", row.name.c_str(), row.cases.size(), e * 1e6, f * 1e6,
                    f / e, refused ? " (std::regex refused some inputs)" : "",
                    engine_matches != former_matches ? " (the answers differ)" : "");
    }
    std::printf(
        "ratio: std::regex time over the engine's (above 1: the engine is faster); per case, medians of %zu rounds\n",
        rounds);
    return 0;
}
