// The URL Standard's "domain to ASCII" (beStrict false): UTS #46 ToASCII
// with CheckHyphens and UseSTD3ASCIIRules and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, nontransitional processing.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/url/expected.hpp"

namespace quorvane::url::detail {

// `domain` is the percent-decoded, UTF-8-decoded host. Answers the ASCII
// domain (lower case, "xn--" labels for non-ASCII ones) or the parser's
// failure text.
expected<std::string, std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace quorvane::url::detail
