// RFC 3339 date-times ("2026-12-14T11:23:00Z", "2026-12-14T12:23:00.5+01:00").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quorvane/support/result.hpp"

namespace quorvane {

struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;                // 60 for a leap second
    std::uint32_t nanosecond = 0;  // digits beyond nine are dropped
    int offset_minutes = 0;        // east of UTC; "Z" is 0
};

// The whole text must be one date-time: "T", "t" or a space between date and
// time, "Z", "z" or a numeric offset. Errors: "premature end of input",
// "input contains invalid characters", "input is out of range",
// "trailing input".
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace quorvane
