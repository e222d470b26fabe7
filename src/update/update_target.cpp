/*
 * Describes the running build to the update feed. current_update_target gathers the values,
 * platform_keys joins them into the names looked up in a manifest, and substitute_placeholders
 * writes them into a feed address.
 */
#include "update/update_target.hpp"
#include "quorvane/text/concat.hpp"

#include <array>
#include <utility>

namespace quorvane {
namespace {

// The search resumes behind the inserted text, so a value containing `from` cannot loop forever.
// `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Control bytes, DEL, "+" and every non-ASCII byte become %XX.
std::string encode_version(std::string_view version) {
    std::string out;
    for (char c : version) {
        // Where char is signed, a non-ASCII byte would be negative and give a wrong index into
        // `hex`.
        auto byte = static_cast<unsigned char>(c);
        // A "+" in a query is often read as a space. Its byte 0x2B gives the digits 2 and B, so
        // "1.2.0+5" becomes "1.2.0%2B5".
        if (byte < 32 || byte >= 127 || c == '+') {
            constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

UpdateTarget current_update_target(const semver::Version& current_version, std::string_view package_kind,
                                   std::string_view product) {
    return UpdateTarget{current_version, std::string(updater_os_name()), std::string(updater_arch_name()),
                        std::string(package_kind), std::string(product)};
}

std::vector<std::string> platform_keys(const UpdateTarget& target) {
    return {concat(target.os, "-", target.arch, "-", target.package_kind), concat(target.os, "-", target.arch)};
}

std::string substitute_placeholders(std::string_view address, const UpdateTarget& target) {
    // Of the four values just the version is encoded; the others go in as they stand. `values`
    // holds views, so this string has to outlive the loops below.
    const std::string version = encode_version(semver::to_string(target.current_version));
    const std::array<std::pair<std::string_view, std::string_view>, 4> values{{
        {"current_version", version},
        {"target", target.os},
        {"arch", target.arch},
        {"bundle_type", target.package_kind},
    }};
    std::string out(address);
    for (const auto& [name, value] : values) replace_all(out, concat("%7B%7B", name, "%7D%7D"), value);
    for (const auto& [name, value] : values) replace_all(out, concat("{{", name, "}}"), value);
    return out;
}

}  // namespace quorvane
