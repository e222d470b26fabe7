// libFuzzer target for the RFC 3339 date-time reader (the feed's "pub_date").
//
// Checks, besides the sanitizers' own: a refusal has one of the reader's
// four error texts; an accepted date-time has its fields in range and the
// input begins with its year's four digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/rfc3339.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = quorvane::parse_rfc3339(text);
    if (!parsed) {
        const std::string& error = parsed.error();
        if (error != "premature end of input" && error != "input contains invalid characters" &&
            error != "input is out of range" && error != "trailing input") {
            std::abort();
        }
        return 0;
    }
    const auto& t = *parsed;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60 ||
        t.nanosecond > 999'999'999 || t.offset_minutes <= -24 * 60 || t.offset_minutes >= 24 * 60) {
        std::abort();
    }
    if (text.size() < 4 || static_cast<int>((text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 +
                                            (text[3] - '0')) != t.year) {
        std::abort();
    }
    return 0;
}
