/*
 * Turns a trusted comment into a product, version and platform, and decides whether that release
 * may be installed here. The reader splits the text at single spaces and checks each field's name,
 * place and characters before parsing the version. The checker calls the reader first and then
 * compares the result with the caller's expectation, so a malformed comment is refused before
 * anything is compared. Neither function verifies a signature, so the text must come from one that
 * has already verified.
 */
#include "install/release_statement.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

// Empty text fails, so a field such as `product=` with nothing after the sign is refused.
bool all_of_chars(std::string_view text, bool (*allowed)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_product_char(char c) { return is_alnum(c) || c == '.' || c == '-'; }
bool is_platform_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
// Takes the visible ASCII characters. A byte of 0x80 or above fails whether char is signed (it is
// negative) or unsigned (it is over 0x7f).
bool is_value_char(char c) { return c > ' ' && c < 0x7f; }

std::vector<std::string_view> split_at_spaces(std::string_view text) {
    std::vector<std::string_view> parts;
    // Two spaces in a row, or one at the end, yield an empty part. It has no `=`, so the reader
    // then refuses the whole statement.
    for (std::size_t at = 0;;) {
        const std::size_t space = text.find(' ', at);
        parts.push_back(text.substr(at, space == std::string_view::npos ? space : space - at));
        if (space == std::string_view::npos) return parts;
        at = space + 1;
    }
}

}  // namespace

std::string_view updater_os_name() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#else
#error "no updater name for this operating system"
#endif
}

std::string_view updater_arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
#error "no updater name for this architecture"
#endif
}

Result<ReleaseStatement> read_release_statement(std::string_view trusted_comment) {
    auto not_a_statement = [&] {
        return fail(concat("The update package's signature names no release: its trusted comment `", trusted_comment,
                           "` is not of the form `", release_statement_tag,
                           " product=<product> version=<version> platform=<platform>`"));
    };
    const auto parts = split_at_spaces(trusted_comment);
    constexpr std::array<std::string_view, 3> names{"product", "version", "platform"};
    // The tag and the three fields make at least four parts; more are allowed.
    if (parts.size() < 1 + names.size() || parts[0] != release_statement_tag) return not_a_statement();

    std::array<std::string_view, names.size()> values{};
    std::vector<std::string_view> seen;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::size_t equals = parts[i].find('=');
        if (equals == std::string_view::npos) return not_a_statement();
        const std::string_view name = parts[i].substr(0, equals);
        const std::string_view value = parts[i].substr(equals + 1);
        if (!all_of_chars(name, is_name_char) || !all_of_chars(value, is_value_char)) return not_a_statement();
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) return not_a_statement();
        seen.push_back(name);
        // For i from 1 to 3 the name must be names[i - 1], so part 2 has to be `version`; from 4
        // on it must be none of the three.
        const auto known = std::find(names.begin(), names.end(), name);
        // The three known fields come first, in their order; later ones are
        // left to later release tools.
        if (i <= names.size() ? name != names[i - 1] : known != names.end()) return not_a_statement();
        if (i <= names.size()) values[i - 1] = value;
    }
    // The version, values[1], is left to semver::parse below.
    if (!all_of_chars(values[0], is_product_char) || !all_of_chars(values[2], is_platform_char)) {
        return not_a_statement();
    }
    auto version = semver::parse(values[1]);
    if (!version) return not_a_statement();
    return ReleaseStatement{std::string(values[0]), std::move(*version), std::string(values[2])};
}

Result<ReleaseStatement> check_release_statement(std::string_view trusted_comment, const ReleaseExpectation& expected) {
    auto statement = read_release_statement(trusted_comment);
    if (!statement) return statement;
    if (statement->product != expected.product) {
        return fail(concat("The update package is signed for the product ", statement->product, ", not for ",
                           expected.product));
    }
    const std::string system = concat(expected.os, "-", expected.arch);
    const std::string_view platform = statement->platform;
    // With system `linux-x86_64` and kind `deb`, `linux-x86_64` and `linux-x86_64-deb` fit but
    // `linux-x86_64-rpm` does not. Without a kind any ending fits, except that a bare
    // `linux-x86_64-` is refused: the size test asks for a character after the dash.
    const bool platform_fits =
        platform == system ||
        (expected.package_kind ? platform == concat(system, "-", *expected.package_kind)
                               : platform.starts_with(system + "-") && platform.size() > system.size() + 1);
    if (!platform_fits) {
        return fail(concat("The update package is signed for the platform ", platform, ", not for this one (",
                           expected.package_kind ? concat(system, "-", *expected.package_kind) : system, ")"));
    }
    const std::string signed_version = semver::to_string(statement->version);
    if (expected.offered && semver::compare(statement->version, *expected.offered) != 0) {
        return fail(concat("The update package is signed as version ", signed_version,
                           ", but the update feed offers it as version ", semver::to_string(*expected.offered)));
    }
    // An equal version is refused as well: with 1.4.0 installed, 1.4.0 and 1.3.9 fail and 1.4.1
    // passes.
    if (semver::compare(statement->version, expected.installed) <= 0) {
        return fail(concat("The update package is signed as version ", signed_version,
                           ", which is not newer than the installed version ", semver::to_string(expected.installed)));
    }
    return statement;
}

}  // namespace quorvane
