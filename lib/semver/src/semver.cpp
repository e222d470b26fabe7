#include "quorvane/semver/semver.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>

namespace quorvane::semver {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_digit); }

// Quotes a character for an error text; bytes outside printable ASCII are
// shown as hex escapes so control bytes and UTF-8 fragments stay readable.
std::string quote(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string{'\'', c, '\''};
    constexpr char hex[] = "0123456789ABCDEF";
    return std::string{'\'', '\\', 'x', hex[byte >> 4], hex[byte & 0xF], '\''};
}

std::string quote(std::string_view text) {
    std::string out{"'"};
    out.append(text);
    out.push_back('\'');
    return out;
}

// Decimal digits to a 64-bit value; nothing when the value does not fit.
std::optional<std::uint64_t> to_u64(std::string_view digits) {
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

template <typename T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
    const int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    bool done() const { return pos == text.size(); }
    char peek() const { return text[pos]; }
    std::string offset() const { return std::to_string(pos); }
};

enum class After { Dot, EndOfCore };

// One of MAJOR, MINOR, PATCH plus the character that must follow it.
std::expected<std::uint64_t, std::string> parse_core_number(Cursor& in, std::string_view name, After after) {
    const std::size_t start = in.pos;
    while (!in.done() && is_digit(in.peek())) ++in.pos;
    const std::string_view digits = in.text.substr(start, in.pos - start);

    if (digits.empty()) {
        if (in.done()) return std::unexpected("missing " + std::string{name} + " at end of input");
        if (in.peek() == '.') return std::unexpected("empty " + std::string{name} + " at offset " + in.offset());
    } else if (digits.size() > 1 && digits.front() == '0') {
        return std::unexpected("invalid leading zero in " + std::string{name} + " " + quote(digits));
    }

    // Check what follows before converting, so "1x.0.0" reports the 'x'.
    if (!in.done()) {
        const char c = in.peek();
        const bool allowed = after == After::Dot ? c == '.' : (c == '-' || c == '+');
        if (!allowed || digits.empty()) {
            std::string message = "unexpected character " + quote(c) + " at offset " + in.offset() + " while parsing " +
                                  std::string{name};
            if (in.pos == 0 && (c == 'v' || c == 'V')) message += " (a leading 'v' must be stripped before parsing)";
            return std::unexpected(std::move(message));
        }
    } else if (after == After::Dot) {
        return std::unexpected("unexpected end of input after " + std::string{name} + ": expected '.'");
    }

    const auto value = to_u64(digits);
    if (!value) return std::unexpected(std::string{name} + " " + std::string{digits} + " does not fit in 64 bits");
    if (after == After::Dot) ++in.pos;  // the '.'
    return *value;
}

enum class Section { PreRelease, Build };

// Dot-separated identifiers after '-' or '+'. A pre-release section ends at
// '+' or the end of input; build metadata runs to the end of input.
std::expected<void, std::string> parse_identifiers(Cursor& in, Section section, std::vector<Identifier>& pre,
                                                   std::vector<std::string>& build) {
    const std::string kind = section == Section::PreRelease ? "pre-release identifier" : "build metadata identifier";
    for (;;) {
        const std::size_t start = in.pos;
        while (!in.done() && is_identifier_char(in.peek())) ++in.pos;
        const std::string_view identifier = in.text.substr(start, in.pos - start);

        const bool at_section_end = in.done() || (section == Section::PreRelease && in.peek() == '+');
        if (!at_section_end && in.peek() != '.')
            return std::unexpected("invalid character " + quote(in.peek()) + " at offset " + in.offset() + " in " +
                                   kind);
        if (identifier.empty()) return std::unexpected("empty " + kind + " at offset " + std::to_string(start));

        if (section == Section::Build) {
            build.emplace_back(identifier);
        } else if (!is_numeric(identifier)) {
            pre.emplace_back(std::string{identifier});
        } else if (identifier.size() > 1 && identifier.front() == '0') {
            return std::unexpected("invalid leading zero in numeric pre-release identifier " + quote(identifier) +
                                   " at offset " + std::to_string(start));
        } else if (const auto value = to_u64(identifier)) {
            pre.emplace_back(*value);
        } else {
            return std::unexpected("numeric pre-release identifier " + std::string{identifier} + " at offset " +
                                   std::to_string(start) + " does not fit in 64 bits");
        }

        if (at_section_end) return {};
        ++in.pos;  // the '.'
    }
}

int compare_pre_identifier(const Identifier& a, const Identifier& b) {
    const auto* na = std::get_if<std::uint64_t>(&a);
    const auto* nb = std::get_if<std::uint64_t>(&b);
    if (na && nb) return three_way(*na, *nb);
    if (na) return -1;  // numeric ranks below alphanumeric
    if (nb) return 1;
    return compare_bytes(std::get<std::string>(a), std::get<std::string>(b));
}

// Build identifiers are text (they may exceed 64 bits and keep leading
// zeros), so numeric ones are compared on their digits.
int compare_build_identifier(std::string_view a, std::string_view b) {
    const bool na = is_numeric(a);
    const bool nb = is_numeric(b);
    if (na && nb) {
        const auto significant = [](std::string_view digits) {
            const auto first = digits.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
        };
        const std::string_view sa = significant(a);
        const std::string_view sb = significant(b);
        if (const int r = three_way(sa.size(), sb.size())) return r;
        if (const int r = compare_bytes(sa, sb)) return r;
        return three_way(a.size(), b.size());  // equal value: fewer leading zeros first
    }
    if (na) return -1;
    if (nb) return 1;
    return compare_bytes(a, b);
}

}  // namespace

std::expected<Version, std::string> parse(std::string_view text) {
    if (text.empty()) return std::unexpected("empty version string");

    Cursor in{text};
    Version version;
    const auto major = parse_core_number(in, "major version number", After::Dot);
    if (!major) return std::unexpected(major.error());
    const auto minor = parse_core_number(in, "minor version number", After::Dot);
    if (!minor) return std::unexpected(minor.error());
    const auto patch = parse_core_number(in, "patch version number", After::EndOfCore);
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;

    if (!in.done() && in.peek() == '-') {
        ++in.pos;
        if (auto ok = parse_identifiers(in, Section::PreRelease, version.pre, version.build); !ok)
            return std::unexpected(ok.error());
    }
    if (!in.done() && in.peek() == '+') {
        ++in.pos;
        if (auto ok = parse_identifiers(in, Section::Build, version.pre, version.build); !ok)
            return std::unexpected(ok.error());
    }
    return version;
}

std::string to_string(const Identifier& identifier) {
    if (const auto* number = std::get_if<std::uint64_t>(&identifier)) return std::to_string(*number);
    return std::get<std::string>(identifier);
}

std::string to_string(const Version& version) {
    std::string out =
        std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' + std::to_string(version.patch);
    for (std::size_t i = 0; i < version.pre.size(); ++i) {
        out += i == 0 ? '-' : '.';
        out += to_string(version.pre[i]);
    }
    for (std::size_t i = 0; i < version.build.size(); ++i) {
        out += i == 0 ? '+' : '.';
        out += version.build[i];
    }
    return out;
}

int compare_precedence(const Version& a, const Version& b) {
    if (const int r = three_way(a.major, b.major)) return r;
    if (const int r = three_way(a.minor, b.minor)) return r;
    if (const int r = three_way(a.patch, b.patch)) return r;

    // A release ranks above any of its pre-releases.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (a.pre.empty()) return 0;

    const std::size_t common = std::min(a.pre.size(), b.pre.size());
    for (std::size_t i = 0; i < common; ++i)
        if (const int r = compare_pre_identifier(a.pre[i], b.pre[i])) return r;
    return three_way(a.pre.size(), b.pre.size());
}

int compare(const Version& a, const Version& b) {
    if (const int r = compare_precedence(a, b)) return r;

    // No build metadata ranks lowest; that is the "shorter list" rule too.
    const std::size_t common = std::min(a.build.size(), b.build.size());
    for (std::size_t i = 0; i < common; ++i)
        if (const int r = compare_build_identifier(a.build[i], b.build[i])) return r;
    return three_way(a.build.size(), b.build.size());
}

std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b) <=> 0; }

}  // namespace quorvane::semver
