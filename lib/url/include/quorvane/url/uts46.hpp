// UTS #46, Unicode IDNA Compatibility Processing: ToASCII and ToUnicode with
// nontransitional processing (the deprecated transitional processing is not
// offered), on tables generated from the Unicode data files (see
// unicode_version). The URL parser's "domain to ASCII" runs ToASCII with the
// URL Standard's flags, the defaults here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvane/url/expected.hpp"

namespace quorvane::url::uts46 {

// The flags of UTS #46 section 4 (IgnoreInvalidPunycode is always false).
// The defaults are the URL Standard's with beStrict false; beStrict true
// turns on use_std3_ascii_rules and verify_dns_length.
struct Options {
    bool check_hyphens = false;
    bool check_bidi = true;
    bool check_joiners = true;
    bool use_std3_ascii_rules = false;
    bool verify_dns_length = false;  // ToASCII only
};

// ToASCII: the domain with every label that is not all ASCII written as an
// "xn--" label, or, when processing records an error, the first one as a
// text naming the label and what is wrong with it. Code point values that
// are not Unicode scalar values are taken (and refused) like any other.
expected<std::string, std::string> to_ascii(std::u32string_view domain, const Options& options = {});

struct UnicodeResult {
    std::u32string domain;             // mapped, normalised, "xn--" labels decoded where they decode
    std::optional<std::string> error;  // the first error recorded, if any
};

// ToUnicode: like ToASCII it always answers the processed domain; whether
// processing recorded an error is part of the answer.
UnicodeResult to_unicode(std::u32string_view domain, const Options& options = {});

// The Unicode version of the tables, such as "18.0.0".
std::string_view unicode_version();

}  // namespace quorvane::url::uts46
