// The URL pattern library's former regular expression path (translation to
// std::wregex, libstdc++'s breadth-first mode), kept as the reference of the
// differential fuzz target and the benchmark. Not part of the library.
//
// The interface uses no standard library type: the fuzz target is built
// against libc++, this file against libstdc++ (whose std::regex the path
// was written for), and both meet in one program.
#pragma once

#include <cstddef>

namespace quorvane::regex_reference {

struct StdRegex;

inline constexpr int kStdRegexRefusedInput = -1;  // "input too long to match against this pattern"
inline constexpr int kStdRegexNoMatch = 0;
inline constexpr int kStdRegexMatch = 1;

// nullptr when the path refuses the pattern. Free with std_regex_free.
StdRegex* std_regex_compile(const char32_t* source, std::size_t size, bool ignore_case);
void std_regex_free(StdRegex* regex);

// A full match of the input: kStdRegexMatch with the captures' offsets
// (start, end; -1 for a group that took no part) for up to `capacity`
// groups and their number in *capture_count; kStdRegexNoMatch; or
// kStdRegexRefusedInput.
int std_regex_exec(const StdRegex* regex, const char32_t* input, std::size_t size, long* captures, std::size_t capacity,
                   std::size_t* capture_count);

// Owns one compiled reference expression.
class StdRegexHandle {
public:
    explicit StdRegexHandle(StdRegex* regex) : regex_(regex) {}
    StdRegexHandle(const StdRegexHandle&) = delete;
    StdRegexHandle& operator=(const StdRegexHandle&) = delete;
    ~StdRegexHandle() { std_regex_free(regex_); }
    const StdRegex* get() const { return regex_; }
    explicit operator bool() const { return regex_ != nullptr; }

private:
    StdRegex* regex_;
};

}  // namespace quorvane::regex_reference
