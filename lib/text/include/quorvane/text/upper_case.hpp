// Upper-casing that depends on no locale of the system it runs on.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::text {

// The simple (one to one) Unicode upper-case mapping of each code point,
// from the project's own table (ASCII a to z become A to Z; ß and other
// letters without a one-to-one capital stay as they are). Bytes that start
// no well-formed UTF-8 sequence are kept as they are.
std::string upper_case(std::string_view text);

// The upper-case mapping of one code point.
char32_t upper_case(char32_t code_point);

}  // namespace quorvane::text
