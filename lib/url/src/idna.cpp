// Domain to ASCII on top of libidn2.
//
// libidn2's lookup (IDN2_NONTRANSITIONAL) does the UTS #46 mapping,
// normalisation and label validation, but it applies IDNA2008 rules that the
// URL Standard's settings switch off, and it has its own limits. This file
// feeds it one label at a time and works around the differences:
//  - all-ASCII domains never reach libidn2: the URL Standard only
//    lower-cases them, "xn--" labels included;
//  - labels are split here on the four full stops that UTS #46 maps to ".",
//    so empty labels and trailing dots survive and no domain length limit
//    applies;
//  - hyphen rules (CheckHyphens=false): a label libidn2 rejects only for its
//    hyphens is retried wrapped in "aaa" ... "a", and the wrapping is
//    removed again from the result;
//  - label length (VerifyDnsLength=false): a label too long for libidn2 is
//    processed in pieces cut between two ASCII letters or digits, which map
//    and normalise independently of their neighbours;
//  - ASCII punctuation (UseSTD3ASCIIRules=false keeps it, IDNA2008 does not)
//    is swapped for a placeholder letter around the libidn2 call;
//  - "xn--" labels are decoded here and must come back unchanged from the
//    mapping, which is how UTS #46 validates them; every label produced is
//    checked the same way, so what is written out reads back identically
//    (the wrapping above would otherwise hide a label that the mapping
//    turned into "xn--...");
//  - code points IDNA2008 refuses but UTS #46 keeps (symbols such as U+2603,
//    CONTEXTO code points): when libidn2 refuses a label, each of its code
//    points is checked alone, as an A-label, against libidn2's UTS #46 table,
//    and those found valid there are swapped for the placeholder too.
//  - "=", "<" and ">" before U+0338 are composed here after the swap (see
//    compose_negated_operators).
// What remains: libidn2 knows only the Unicode version its IDNA tables were
// made for (code points whose UTS #46 status changed in Unicode 15.1 and
// later, such as U+1E9E, get the older answer), and the bidi rules see a
// swapped code point as direction-neutral, which is wrong for the few
// right-to-left symbols and punctuation marks (U+10A52 ends an Arabic label
// validly, U+05BE makes a Latin label invalid; a neutral placeholder does
// neither).
#include "idna.hpp"

#include <idn2.h>

#include <array>
#include <optional>
#include <vector>

#include "errors.hpp"
#include "punycode.hpp"
#include "utf8.hpp"

namespace quorvane::url::detail {
namespace {

using Failure = unexpected<std::string>;

Failure invalid() { return unexpected(std::string(errors::invalid_idn)); }

bool is_label_separator(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

bool is_ascii(std::u32string_view text) {
    for (char32_t c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool is_ascii_alphanumeric(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 0x20 : c; }

std::u32string ascii_lowercase(std::u32string_view text) {
    std::u32string out(text);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

bool starts_with_ace_prefix(std::u32string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == U'x' && ascii_lower(label[1]) == U'n' && label[2] == U'-' &&
           label[3] == U'-';
}

std::vector<std::u32string_view> split_labels(std::u32string_view domain, bool (*is_separator)(char32_t)) {
    std::vector<std::u32string_view> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
        if (i == domain.size() || is_separator(domain[i])) {
            labels.push_back(domain.substr(start, i - start));
            start = i + 1;
        }
    }
    return labels;
}

bool is_full_stop(char32_t c) { return c == U'.'; }

// Turns libidn2's ASCII answer back into code points (decoding its "xn--"
// labels), so that results of several calls can be combined and re-encoded.
std::optional<std::u32string> decode_ascii_domain(std::string_view ascii) {
    std::u32string out;
    const std::u32string wide(ascii.begin(), ascii.end());
    bool first = true;
    for (std::u32string_view label : split_labels(wide, is_full_stop)) {
        if (!first) out.push_back(U'.');
        first = false;
        if (starts_with_ace_prefix(label)) {
            std::string rest;
            for (char32_t c : label.substr(4)) rest.push_back(static_cast<char>(c));
            auto decoded = punycode_decode(rest);
            if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
            out += *decoded;
        } else {
            out += ascii_lowercase(label);
        }
    }
    return out;
}

enum class Idn2Problem { none, hyphens, too_long, other };

struct Idn2Answer {
    Idn2Problem problem = Idn2Problem::other;
    std::u32string mapped;  // valid when problem is none
};

Idn2Problem classify(int rc) {
    switch (rc) {
        case IDN2_OK:
            return Idn2Problem::none;
        case IDN2_2HYPHEN:
        case IDN2_HYPHEN_STARTEND:
            return Idn2Problem::hyphens;
        case IDN2_TOO_BIG_LABEL:
        case IDN2_TOO_BIG_DOMAIN:
        case IDN2_PUNYCODE_BIG_OUTPUT:
            return Idn2Problem::too_long;
        default:
            return Idn2Problem::other;
    }
}

// One libidn2 lookup: UTS #46 nontransitional mapping and validation of a
// label that contains no U+0000 (the C interface stops there).
Idn2Answer run_idn2(std::u32string_view label, int* rc_out = nullptr) {
    if (label.find(U'\0') != std::u32string_view::npos) return Idn2Answer{};
    const std::string utf8 = encode_utf8(label);
    char* output = nullptr;
    const int rc = idn2_to_ascii_8z(utf8.c_str(), &output, IDN2_NONTRANSITIONAL);
    if (rc_out != nullptr) *rc_out = rc;
    Idn2Answer answer;
    answer.problem = classify(rc);
    if (answer.problem == Idn2Problem::none) {
        auto decoded = decode_ascii_domain(output != nullptr ? std::string_view(output) : std::string_view());
        if (decoded)
            answer.mapped = std::move(*decoded);
        else
            answer.problem = Idn2Problem::other;
    }
    idn2_free(output);
    return answer;
}

// A label that libidn2 refused only for its hyphens: wrap it so that it
// neither starts nor ends with a hyphen and its third and fourth code points
// cannot both be hyphens, then unwrap the mapped result.
Idn2Answer run_idn2_wrapped(std::u32string_view label) {
    std::u32string wrapped = U"aaa";
    wrapped += label;
    wrapped += U"a";
    Idn2Answer answer = run_idn2(wrapped);
    if (answer.problem != Idn2Problem::none) return answer;
    const std::u32string& mapped = answer.mapped;
    // A leading combining mark would have composed with the wrapping.
    if (mapped.size() < 4 || mapped.compare(0, 3, U"aaa") != 0 || mapped.back() != U'a') {
        return Idn2Answer{};
    }
    answer.mapped = mapped.substr(3, mapped.size() - 4);
    // The wrapping hid the "no leading combining mark" rule; check it alone.
    if (!answer.mapped.empty() && answer.mapped.front() >= 0x80) {
        int rc = IDN2_OK;
        run_idn2(answer.mapped.substr(0, 1), &rc);
        if (rc == IDN2_LEADING_COMBINING) return Idn2Answer{};
    }
    return answer;
}

Idn2Answer run_idn2_tolerating_hyphens(std::u32string_view label) {
    // libidn2 would take a label starting with "xn--" for an A-label; only a
    // decoded A-label gets here like that (UTS #46 lets "xn--xn--a--gua" be).
    if (starts_with_ace_prefix(label) && !is_ascii(label)) return run_idn2_wrapped(label);
    Idn2Answer answer = run_idn2(label);
    if (answer.problem == Idn2Problem::hyphens) answer = run_idn2_wrapped(label);
    return answer;
}

// Cut points for a label too long for libidn2: between two ASCII letters or
// digits (neither composes with the other nor joins across), never where the
// next piece would start with "xn--".
std::vector<std::u32string_view> cut_into_pieces(std::u32string_view label) {
    constexpr std::size_t piece_length = 16;
    std::vector<std::u32string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 1; i < label.size(); ++i) {
        if (i - start < piece_length) continue;
        if (!is_ascii_alphanumeric(label[i - 1]) || !is_ascii_alphanumeric(label[i])) continue;
        if (starts_with_ace_prefix(label.substr(i))) continue;
        pieces.push_back(label.substr(start, i - start));
        start = i;
    }
    pieces.push_back(label.substr(start));
    return pieces;
}

Idn2Answer run_idn2_in_pieces(std::u32string_view label) {
    const auto pieces = cut_into_pieces(label);
    if (pieces.size() < 2) return Idn2Answer{};
    Idn2Answer combined;
    combined.problem = Idn2Problem::none;
    for (std::u32string_view piece : pieces) {
        if (is_ascii(piece)) {
            combined.mapped += ascii_lowercase(piece);
            continue;
        }
        Idn2Answer answer = run_idn2_tolerating_hyphens(piece);
        if (answer.problem != Idn2Problem::none) return Idn2Answer{};
        combined.mapped += answer.mapped;
    }
    return combined;
}

// ASCII punctuation that UTS #46 keeps when UseSTD3ASCIIRules is off but that
// IDNA2008 disallows. (Of the forbidden domain code points only "<" and
// ">" get here, for their composition with U+0338.)
bool is_std3_punctuation(char32_t c) { return c < 0x80 && !is_ascii_alphanumeric(c) && c != U'-' && c != U'.'; }

// A non-ASCII code point that libidn2's IDNA2008 checks refuse (DISALLOWED
// symbols and punctuation, CONTEXTO code points, code points its IDNA2008
// tables do not know) but that UTS #46 holds valid. libidn2 checks an
// A-label against the UTS #46 table only when IDN2_NO_ALABEL_ROUNDTRIP is
// set, which tells the two apart. Joiners are left alone: CheckJoiners
// applies the same rules as IDNA2008.
bool is_valid_only_under_uts46(char32_t c) {
    if (c < 0x80 || c == 0x200C || c == 0x200D) return false;
    int rc = IDN2_OK;
    run_idn2(std::u32string(1, c), &rc);
    if (rc != IDN2_DISALLOWED && rc != IDN2_CONTEXTO && rc != IDN2_CONTEXTO_NO_RULE && rc != IDN2_UNASSIGNED) {
        return false;
    }
    const auto encoded = punycode_encode(std::u32string_view(&c, 1));
    if (!encoded) return false;
    const std::string a_label = "xn--" + *encoded;
    char* output = nullptr;
    rc = idn2_to_ascii_8z(a_label.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    idn2_free(output);
    return rc == IDN2_OK;
}

// Normalisation composes "=", "<" and ">" with a following U+0338 into
// U+2260, U+226E and U+226F. With those punctuation marks swapped for the
// placeholder around the libidn2 call the composition cannot happen there
// (and libidn2 answers those three decomposed anyway), so it is done on the
// result; they are the only compositions that start with ASCII punctuation.
void compose_negated_operators(std::u32string& label) {
    std::u32string out;
    out.reserve(label.size());
    for (char32_t c : label) {
        if (c == 0x0338 && !out.empty()) {
            char32_t& previous = out.back();
            if (previous == U'=') {
                previous = 0x2260;
                continue;
            }
            if (previous == U'<') {
                previous = 0x226E;
                continue;
            }
            if (previous == U'>') {
                previous = 0x226F;
                continue;
            }
        }
        out.push_back(c);
    }
    label = std::move(out);
}

// Maps a label through libidn2 with the code points selected by `swap` put
// aside: each is replaced by a placeholder modifier letter (valid under both
// IDNA2008 and UTS #46, mapped to itself, non-joining, not combining, and of
// neutral direction like most symbols and punctuation) and put back after.
template <typename Swap>
expected<std::u32string, std::string> map_with_placeholders(std::u32string_view label, Swap swap) {
    std::u32string swapped;
    std::u32string working(label);
    char32_t placeholder = 0;
    for (char32_t c : label) {
        if (swap(c)) swapped.push_back(c);
    }
    if (!swapped.empty()) {
        static constexpr std::array<char32_t, 3> candidates{U'\u02BA', U'\u02C8', U'\u02C7'};
        for (char32_t candidate : candidates) {
            if (label.find(candidate) == std::u32string_view::npos) {
                placeholder = candidate;
                break;
            }
        }
        if (placeholder == 0) return invalid();
        for (auto& c : working) {
            if (swap(c)) c = placeholder;
        }
    }

    Idn2Answer answer = run_idn2_tolerating_hyphens(working);
    if (answer.problem == Idn2Problem::too_long) answer = run_idn2_in_pieces(working);
    if (answer.problem != Idn2Problem::none) return invalid();

    if (!swapped.empty()) {
        std::size_t next = 0;
        for (auto& c : answer.mapped) {
            if (c != placeholder) continue;
            if (next == swapped.size()) return invalid();
            c = swapped[next++];
        }
        if (next != swapped.size()) return invalid();
        compose_negated_operators(answer.mapped);
    }
    return std::move(answer.mapped);
}

// Maps and validates one non-empty label: the UTS #46 mapped label, which
// may contain full stops when a code point maps to one (U+2488 -> "1.").
expected<std::u32string, std::string> map_label(std::u32string_view label) {
    auto mapped = map_with_placeholders(label, is_std3_punctuation);
    if (mapped) return mapped;
    // Only when libidn2 refuses the label are its code points examined one
    // by one (two libidn2 calls each).
    std::u32string uts46_only;
    for (char32_t c : label) {
        if (uts46_only.find(c) == std::u32string::npos && is_valid_only_under_uts46(c)) uts46_only.push_back(c);
    }
    if (uts46_only.empty()) return mapped;
    return map_with_placeholders(
        label, [&](char32_t c) { return is_std3_punctuation(c) || uts46_only.find(c) != std::u32string::npos; });
}

// An ASCII label starting with "xn--" (already lower case): it must decode
// to a non-ASCII label that UTS #46 leaves unchanged.
bool is_valid_a_label(std::u32string_view label) {
    std::string rest;
    for (char32_t c : label.substr(4)) rest.push_back(static_cast<char>(c));
    const auto decoded = punycode_decode(rest);
    if (!decoded || decoded->empty() || is_ascii(*decoded)) return false;
    const auto mapped = map_label(*decoded);
    return mapped && *mapped == *decoded;
}

// Writes the mapped label(s) as ASCII. Every label written must read back
// the same: a label that became "xn--..." through the mapping is an A-label
// and is validated as one, and a non-ASCII label must be left unchanged by a
// second mapping (which is what validating its A-label will do).
expected<void, std::string> append_ascii_labels(std::string& out, std::u32string_view mapped) {
    bool first = true;
    for (std::u32string_view label : split_labels(mapped, is_full_stop)) {
        if (!first) out.push_back('.');
        first = false;
        if (is_ascii(label)) {
            const std::u32string lowered = ascii_lowercase(label);
            if (starts_with_ace_prefix(lowered) && !is_valid_a_label(lowered)) return invalid();
            for (char32_t c : lowered) out.push_back(static_cast<char>(c));
            continue;
        }
        if (starts_with_ace_prefix(label)) return invalid();
        const auto again = map_label(label);
        if (!again || *again != label) return invalid();
        const auto encoded = punycode_encode(label);
        if (!encoded) return invalid();
        out += "xn--";
        out += *encoded;
    }
    return {};
}

}  // namespace

expected<std::string, std::string> domain_to_ascii(std::u32string_view domain) {
    // An all-ASCII domain is only lower-cased: its "xn--" labels are taken
    // as they are, not decoded and validated (so "xn--" and "xn--a" are
    // hosts). Only a domain with non-ASCII code points goes through UTS #46.
    if (is_ascii(domain)) {
        std::string out;
        out.reserve(domain.size());
        for (char32_t c : domain) out.push_back(static_cast<char>(ascii_lower(c)));
        return out;
    }

    const auto labels = split_labels(domain, is_label_separator);

    std::string out;
    bool first = true;
    for (std::u32string_view label : labels) {
        if (!first) out.push_back('.');
        first = false;
        if (label.empty()) continue;
        if (is_ascii(label)) {
            const std::u32string lowered = ascii_lowercase(label);
            if (starts_with_ace_prefix(lowered) && !is_valid_a_label(lowered)) return invalid();
            for (char32_t c : lowered) out.push_back(static_cast<char>(c));
            continue;
        }
        if (starts_with_ace_prefix(label)) return invalid();  // "xn--" with non-ASCII
        const auto mapped = map_label(label);
        if (!mapped) return unexpected(mapped.error());
        if (auto appended = append_ascii_labels(out, *mapped); !appended) return unexpected(appended.error());
    }
    if (out.empty()) return unexpected(std::string(errors::empty_host));
    return out;
}

}  // namespace quorvane::url::detail
