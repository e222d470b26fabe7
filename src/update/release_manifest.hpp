// The release manifest that an update feed answers with.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/semver/semver.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

// A JSON text read whole, with the first member name that appeared twice in
// one object (at any depth), which makes the text unusable as a manifest.
struct JsonDocument {
    nlohmann::json value;
    std::optional<std::string> repeated_member;
};

// Fails with the JSON reader's description of a syntax error.
Result<JsonDocument> read_json_document(std::string_view text);

struct PlatformEntry {
    std::string url;  // an absolute URL
    std::string signature;
};

struct ReleaseManifest {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // as written; a valid RFC 3339 date-time
    // With "platforms": the entries by platform key. Without: the top-level
    // "url" and "signature", which then apply to every platform.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<PlatformEntry> universal;
};

inline constexpr std::string_view missing_url_error = "the `url` field was not set on the updater response";
inline constexpr std::string_view missing_signature_error = "the `signature` field was not set on the updater response";

// Interprets a JSON document as a release manifest. Other members are
// ignored; a JSON null counts as an absent optional member.
Result<ReleaseManifest> read_release_manifest(const JsonDocument& document);

// The entry for the first of `keys` that the manifest offers (the universal
// entry in the form without "platforms"); fails with the fallback-platforms
// text listing the keys tried.
Result<PlatformEntry> choose_platform_entry(const ReleaseManifest& manifest, std::span<const std::string> keys);

}  // namespace quorvane
