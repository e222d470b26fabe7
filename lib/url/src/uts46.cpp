// UTS #46 section 4 (Processing), 4.1 (Validity Criteria), 4.2 (ToASCII)
// and 4.3 (ToUnicode), nontransitional.
#include "quorvane/url/uts46.hpp"

#include <algorithm>
#include <vector>

#include "bidi_rule.hpp"
#include "contextj.hpp"
#include "idna_mapping.hpp"
#include "normalize.hpp"
#include "punycode.hpp"
#include "unicode_properties.hpp"
#include "utf8.hpp"

namespace quorvane::url::uts46 {
namespace {

using detail::unicode::IdnaStatus;

constexpr std::u32string_view ace_prefix = U"xn--";
constexpr std::size_t max_label_length = 63;
constexpr std::size_t max_domain_length = 253;

bool is_ascii(std::u32string_view text) {
    for (char32_t c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

struct Label {
    std::u32string_view text;  // as mapped and normalised
    std::u32string decoded;    // the Unicode form of an "xn--" label
    bool from_punycode = false;

    std::u32string_view unicode() const { return from_punycode ? std::u32string_view(decoded) : text; }
};

// The outcome of the processing steps. Labels view `domain`, so a Processing
// stays where it was made.
struct Processing {
    std::u32string domain;
    std::vector<Label> labels;
    std::optional<std::string> error;

    Processing() = default;
    Processing(const Processing&) = delete;
    Processing& operator=(const Processing&) = delete;

    void record(std::string what) {
        if (!error) error = std::move(what);
    }

    void record(std::u32string_view label, std::string_view what) {
        if (error) return;
        std::string text = "label \"";
        for (char32_t c : label) {
            const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
            detail::append_utf8(text, scalar ? c : U'\uFFFD');
        }
        text += "\": ";
        text += what;
        error = std::move(text);
    }
};

std::string code_point_name(char32_t c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string digits;
    for (char32_t rest = c; rest != 0 || digits.size() < 4; rest >>= 4) digits.insert(digits.begin(), hex[rest & 0xF]);
    return "U+" + digits;
}

bool is_std3_ascii(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-'; }

// Section 4.1: what makes a non-empty label invalid, or an empty text when
// nothing does. Labels not decoded from Punycode come out of normalisation,
// so they are in NFC already.
std::string validity_problem(std::u32string_view label, bool from_punycode, bool in_bidi_domain,
                             const Options& options) {
    // 1. In Normalization Form C.
    if (from_punycode && !detail::is_nfc(label)) return "not in Unicode Normalization Form C";
    if (options.check_hyphens) {
        // 2. No hyphen-minus in both the third and fourth places.
        if (label.size() >= 4 && label[2] == U'-' && label[3] == U'-') return "hyphens in its third and fourth places";
        // 3. No hyphen-minus first or last.
        if (label.front() == U'-' || label.back() == U'-') return "starts or ends with a hyphen";
    } else if (label.starts_with(ace_prefix)) {
        // 4. Without CheckHyphens, still no "xn--" at the start.
        return "starts with \"xn--\"";
    }
    // 5. No full stop.
    if (label.find(U'.') != std::u32string_view::npos) return "holds a full stop";
    // 6. No combining mark first.
    if (detail::unicode::properties(label.front()).is_mark) return "starts with a combining mark";
    // 7. Only valid (or deviation) code points; with UseSTD3ASCIIRules, of
    // ASCII only small letters, digits and the hyphen-minus.
    for (char32_t c : label) {
        if (detail::unicode::properties(c).idna_status != IdnaStatus::valid) {
            return "holds " + code_point_name(c) + ", which is not valid in domain names";
        }
        if (options.use_std3_ascii_rules && c < 0x80 && !is_std3_ascii(c)) {
            return "holds " + code_point_name(c) + ", which the STD3 rules do not allow";
        }
    }
    // 8. The CONTEXTJ rules.
    if (options.check_joiners) {
        if (const auto problem = detail::contextj_violation(label); !problem.empty()) return std::string(problem);
    }
    // 9. The Bidi Rule, in a domain with right-to-left text.
    if (options.check_bidi && in_bidi_domain) {
        if (const auto problem = detail::bidi_rule_violation(label); !problem.empty()) return std::string(problem);
    }
    return {};
}

// Step 4 for a label that starts with "xn--": decode it.
void convert_a_label(Label& label, Processing& processing) {
    if (!is_ascii(label.text)) {
        processing.record(label.text, "an \"xn--\" label holds a non-ASCII code point");
        return;
    }
    std::string punycode;
    punycode.reserve(label.text.size() - ace_prefix.size());
    for (char32_t c : label.text.substr(ace_prefix.size())) punycode.push_back(static_cast<char>(c));
    auto decoded = detail::punycode_decode(punycode);
    if (!decoded) {
        processing.record(label.text, "not valid Punycode");
        return;
    }
    if (decoded->empty() || is_ascii(*decoded)) {
        processing.record(label.text, "its Punycode decodes to no non-ASCII code point");
        return;
    }
    label.decoded = std::move(*decoded);
    label.from_punycode = true;
}

// Section 4, steps 1 to 4.
void process(std::u32string_view input, const Options& options, Processing& processing) {
    // 1. Map.
    processing.domain = detail::map_for_idna(input);
    // 2. Normalize.
    detail::normalize_to_nfc(processing.domain);
    // 3. Break into labels at full stops.
    const std::u32string_view domain = processing.domain;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(domain.find(U'.', start), domain.size());
        processing.labels.push_back(Label{.text = domain.substr(start, end - start), .decoded = {}});
        if (end == domain.size()) break;
        start = end + 1;
    }
    // 4. Convert and validate. Whether the domain holds right-to-left text
    // is known only once every label is decoded.
    bool in_bidi_domain = false;
    for (Label& label : processing.labels) {
        if (label.text.starts_with(ace_prefix)) convert_a_label(label, processing);
        in_bidi_domain = in_bidi_domain || detail::has_right_to_left(label.unicode());
    }
    for (const Label& label : processing.labels) {
        if (label.unicode().empty()) continue;
        const std::string problem = validity_problem(label.unicode(), label.from_punycode, in_bidi_domain, options);
        if (!problem.empty()) processing.record(label.unicode(), problem);
    }
}

// Section 4.2 step 4: the domain 1 to 253 octets long, not counting the
// dot of a trailing empty (root) label; each label, that one included, 1
// to 63 octets long.
void verify_dns_length(std::string_view ascii, Processing& processing) {
    const std::size_t length = ascii.ends_with('.') ? ascii.size() - 1 : ascii.size();
    if (length == 0 || length > max_domain_length) {
        processing.record("the domain is not 1 to 253 octets long");
        return;
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(ascii.find('.', start), ascii.size());
        if (end == start || end - start > max_label_length) {
            const std::string_view label = ascii.substr(start, end - start);
            processing.record(std::u32string(label.begin(), label.end()), "not 1 to 63 octets long");
            return;
        }
        if (end == ascii.size()) return;
        start = end + 1;
    }
}

}  // namespace

expected<std::string, std::string> to_ascii(std::u32string_view domain, const Options& options) {
    Processing processing;
    process(domain, options, processing);
    std::string ascii;
    ascii.reserve(processing.domain.size());
    bool first = true;
    for (const Label& label : processing.labels) {
        if (!first) ascii.push_back('.');
        first = false;
        const std::u32string_view unicode = label.unicode();
        if (is_ascii(unicode)) {
            for (char32_t c : unicode) ascii.push_back(static_cast<char>(c));
            continue;
        }
        // 3. Non-ASCII labels become "xn--" and their Punycode.
        const auto encoded = detail::punycode_encode(unicode);
        if (!encoded) {
            processing.record(unicode, "cannot be written in Punycode");
            continue;
        }
        ascii += "xn--";
        ascii += *encoded;
    }
    if (options.verify_dns_length) verify_dns_length(ascii, processing);
    if (processing.error) return unexpected(std::move(*processing.error));
    return ascii;
}

UnicodeResult to_unicode(std::u32string_view domain, const Options& options) {
    Processing processing;
    process(domain, options, processing);
    UnicodeResult result;
    result.domain.reserve(processing.domain.size());
    bool first = true;
    for (const Label& label : processing.labels) {
        if (!first) result.domain.push_back(U'.');
        first = false;
        result.domain += label.unicode();
    }
    result.error = std::move(processing.error);
    return result;
}

std::string_view unicode_version() { return detail::unicode::tables_version(); }

}  // namespace quorvane::url::uts46
