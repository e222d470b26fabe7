/*
 * Parses an RFC 3339 date-time in one pass and then checks its ranges. A small reader holds the
 * position and the last error, and its steps return false on failure, so a chain of && stops at
 * the first problem with its reason kept. Month, day and time ranges are checked only once the
 * whole text has the right shape.
 */
#include "update/rfc3339.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {
namespace {

constexpr std::string_view premature_end = "premature end of input";
constexpr std::string_view invalid_characters = "input contains invalid characters";
constexpr std::string_view out_of_range = "input is out of range";

// 2000 and 2024 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1 to 12, since it indexes the table; the caller checks that first.
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Reads the text from left to right; the first problem found wins.
class Reader {
public:
    // Keeps a view only, so the text must outlive the reader.
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly `count` decimal digits.
    bool digits(int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (!check_more()) return false;
            char c = text_[pos_];
            if (c < '0' || c > '9') return fail(invalid_characters);
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return true;
    }

    // One of the characters in `accepted`; which one goes to `seen`.
    bool one_of(std::string_view accepted, char& seen) {
        if (!check_more()) return false;
        seen = text_[pos_];
        if (accepted.find(seen) == std::string_view::npos) return fail(invalid_characters);
        ++pos_;
        return true;
    }
    bool literal(char expected) {
        // A view of length one over the parameter itself, which has no terminating zero.
        char seen = 0;
        return one_of(std::string_view(&expected, 1), seen);
    }

    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool at_end() const { return pos_ == text_.size(); }
    // Has no bounds check: call it only after peek has matched.
    void skip() { ++pos_; }

    // One or more digits of a fraction of a second, as nanoseconds.
    bool fraction(std::uint32_t& nanosecond) {
        std::size_t start = pos_;
        std::uint32_t scale = 100'000'000;
        nanosecond = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // The first digit counts hundreds of millions, so ".5" gives 500000000 and ".25" gives
            // 250000000. After nine digits `scale` is 0, so further digits are consumed but add
            // nothing, and the sum cannot exceed 999999999.
            nanosecond += static_cast<std::uint32_t>(text_[pos_] - '0') * scale;
            scale /= 10;
            ++pos_;
        }
        // No digit was read, so the result is false either way: "." at the end of the text is a
        // premature end, ".Z" an invalid character.
        if (pos_ == start) return check_more() && fail(invalid_characters);
        return true;
    }

    bool fail(std::string_view why) {
        error_ = std::string(why);
        return false;
    }
    const std::string& error() const { return error_; }

private:
    bool check_more() { return pos_ < text_.size() || fail(premature_end); }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    Reader in(text);
    DateTime t;
    char separator = 0;
    bool ok = in.digits(4, t.year) && in.literal('-') && in.digits(2, t.month) && in.literal('-') &&
              in.digits(2, t.day) && in.one_of("Tt ", separator) && in.digits(2, t.hour) && in.literal(':') &&
              in.digits(2, t.minute) && in.literal(':') && in.digits(2, t.second);
    if (ok && in.peek('.')) {
        in.skip();
        ok = in.fraction(t.nanosecond);
    }
    char zone = 0;
    ok = ok && in.one_of("Zz+-", zone);
    if (ok && (zone == '+' || zone == '-')) {
        int hours = 0;
        int minutes = 0;
        ok = in.digits(2, hours) && in.literal(':') && in.digits(2, minutes);
        // The offset is range-checked while reading, so a bad one is reported ahead of trailing
        // input.
        if (ok && (hours > 23 || minutes > 59)) ok = in.fail(out_of_range);
        // "-05:30" gives -330 and "+01:00" gives 60.
        t.offset_minutes = (zone == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    if (!ok) return fail(in.error());
    if (!in.at_end()) return fail("trailing input");
    // The month test must stay ahead of days_in_month, which the short-circuit then protects from
    // a bad index. Second 60 passes only in minute 59, at any hour, because an offset shifts the
    // local hour: 00:59:60+01:00 is 23:59:60 in UTC.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 60 || (t.second == 60 && t.minute != 59)) {
        return fail(std::string(out_of_range));
    }
    return t;
}

}  // namespace quorvane
