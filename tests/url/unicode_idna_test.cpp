// Unicode's UTS #46 conformance data, IdnaTestV2.txt of the tables' Unicode
// version, through the library's UTS #46 entry points: nontransitional
// ToASCII and ToUnicode with the URL Standard's flags (every line; one that
// fails only on a check those flags switch off must give the domain), and
// ToASCII with every check on (every status code applies). No line is left
// out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quorvane/url/uts46.hpp"
#include "unicode_idna_data.hpp"
#include "wpt_tally.hpp"

namespace {

namespace uts46 = quorvane::url::uts46;
namespace data = quorvane::unicode_data;
using data::encode_utf8;
using data::IdnaTestLine;

constexpr std::size_t lines_in_file = 6000;  // at least; fewer means truncated data

const std::optional<std::vector<IdnaTestLine>>& idna_test() {
    static const auto lines = data::load_idna_test();
    return lines;
}

std::string describe(const IdnaTestLine& line, const std::string& expected) {
    return "line " + std::to_string(line.line_number) + " source \"" + encode_utf8(line.source) + "\" expected " +
           expected;
}

// Empty when `actual` is the expected failure or the expected ASCII domain.
std::string ascii_problem(const quorvane::url::expected<std::string, std::string>& actual, bool must_fail,
                          const std::u32string& expected) {
    if (must_fail) return actual ? "succeeded with \"" + *actual + "\"" : "";
    if (!actual) return "failed: " + actual.error();
    if (*actual != encode_utf8(expected)) return "gave \"" + *actual + "\"";
    return {};
}

// ToASCII of every line with `options`; `fails` tells from the line's
// status codes whether it must fail.
void check_to_ascii(const std::vector<IdnaTestLine>& lines, const std::string& title, const uts46::Options& options,
                    bool (*fails)(const std::set<std::string>&)) {
    quorvane::wpt::Tally tally("IdnaTestV2.txt ToASCII, " + title, {});
    for (const auto& line : lines) {
        const bool must_fail = fails(line.to_ascii_status);
        const auto actual = uts46::to_ascii(line.source, options);
        tally.record(std::to_string(line.line_number), ascii_problem(actual, must_fail, line.to_ascii),
                     describe(line, must_fail ? "an error" : "\"" + encode_utf8(line.to_ascii) + "\""));
    }
    tally.finish(lines_in_file);
}

bool any_status(const std::set<std::string>& status) { return !status.empty(); }

TEST(UnicodeIdnaTestV2, ToAsciiWithUrlStandardFlags) {
    const auto& lines = idna_test();
    if (!lines) GTEST_SKIP() << data::missing_idna_test_message();
    check_to_ascii(*lines, "URL Standard flags", {}, data::fails_with_url_flags);
}

TEST(UnicodeIdnaTestV2, ToUnicodeWithUrlStandardFlags) {
    const auto& lines = idna_test();
    if (!lines) GTEST_SKIP() << data::missing_idna_test_message();
    quorvane::wpt::Tally tally("IdnaTestV2.txt ToUnicode, URL Standard flags", {});
    for (const auto& line : *lines) {
        const bool must_fail = data::fails_with_url_flags(line.to_unicode_status);
        const auto actual = uts46::to_unicode(line.source);
        std::string problem;
        if (must_fail && !actual.error) {
            problem = "recorded no error, gave \"" + encode_utf8(actual.domain) + "\"";
        } else if (!must_fail && actual.error) {
            problem = "recorded " + *actual.error;
        } else if (!must_fail && actual.domain != line.to_unicode) {
            problem = "gave \"" + encode_utf8(actual.domain) + "\"";
        }
        tally.record(std::to_string(line.line_number), problem,
                     describe(line, must_fail ? "an error" : "\"" + encode_utf8(line.to_unicode) + "\""));
    }
    tally.finish(lines_in_file);
}

TEST(UnicodeIdnaTestV2, ToAsciiWithEveryCheckOn) {
    const auto& lines = idna_test();
    if (!lines) GTEST_SKIP() << data::missing_idna_test_message();
    const uts46::Options strict{.check_hyphens = true,
                                .check_bidi = true,
                                .check_joiners = true,
                                .use_std3_ascii_rules = true,
                                .verify_dns_length = true};
    check_to_ascii(*lines, "every check on", strict, any_status);
}

}  // namespace
