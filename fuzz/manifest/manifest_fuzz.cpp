// libFuzzer target for the release manifest reader (the update feed's
// answer, from the network).
//
// Checks, besides the sanitizers' own: a refusal always has an error text;
// an accepted manifest's version writes out as a version that reads back the
// same, its "pub_date" (when present) is an RFC 3339 date-time, and the
// entry chosen for a platform has an address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorvane/semver/semver.hpp"
#include "update/release_manifest.hpp"
#include "update/rfc3339.hpp"

namespace {

const std::string platform_keys[] = {"linux-x86_64-app", "linux-x86_64", "darwin-x86_64-app", "darwin-x86_64"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = quorvane::read_json_document(text);
    if (!document) {
        if (document.error().empty()) std::abort();
        return 0;
    }
    const auto manifest = quorvane::read_release_manifest(*document);
    if (!manifest) {
        if (manifest.error().empty()) std::abort();
        return 0;
    }
    const auto again = quorvane::semver::parse(quorvane::semver::to_string(manifest->version));
    if (!again || quorvane::semver::to_string(*again) != quorvane::semver::to_string(manifest->version)) std::abort();
    if (manifest->pub_date && !quorvane::parse_rfc3339(*manifest->pub_date)) std::abort();
    for (std::size_t first = 0; first < std::size(platform_keys); ++first) {
        const auto entry = quorvane::choose_platform_entry(*manifest, std::span(platform_keys).subspan(first));
        if (entry ? entry->url.empty() : entry.error().empty()) std::abort();
    }
    return 0;
}
