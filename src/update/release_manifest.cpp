/*
 * Reads an update feed's JSON answer in three steps that callers run in order: parse the text,
 * interpret the document, choose the entry for this platform. The parse step notes repeated member
 * names, which the interpreting step refuses before it looks at anything else. A manifest that was
 * read holds either a platform map or one universal entry, and the choosing step relies on that.
 * Each step stops at its first problem and returns it as text.
 */
#include "update/release_manifest.hpp"

#include <set>
#include <vector>

#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"
#include "quorvane/url/url.hpp"
#include "update/rfc3339.hpp"

namespace quorvane {
namespace {

using json = nlohmann::json;

std::string_view type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "a number";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        // Covers the library's binary and discarded kinds, which JSON text has no notation for.
        default:
            return "a value of another kind";
    }
}

std::string invalid_type(std::string_view where, const json& value, std::string_view expected) {
    return concat("invalid type for ", where, ": found ", type_name(value), ", expected ", expected);
}

// A string member, absent when missing or null.
Result<std::optional<std::string>> optional_string(const json& object, std::string_view name, std::string_view where) {
    // Only a wrong type is an error here. Absence comes back as an empty optional inside a
    // successful result, so each caller decides whether the member is required and words that
    // error itself.
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(invalid_type(where, *it, "a string"));
    return std::optional<std::string>{it->get<std::string>()};
}

// The parsed URL serves only as a check; the text goes back unchanged, so an entry keeps the
// manifest's own spelling.
Result<std::string> check_package_url(std::string text, std::string_view where) {
    auto parsed = url::parse(text);
    if (!parsed) return fail(concat("invalid value for ", where, ": ", parsed.error()));
    return text;
}

Result<PlatformEntry> read_platform_entry(const std::string& key, const json& value) {
    const std::string where = concat("platform `", key, "`");
    if (!value.is_object()) return fail(invalid_type(where, value, "an object with `url` and `signature`"));
    auto url = optional_string(value, "url", concat("field `url` of ", where));
    if (!url) return fail(url.error());
    auto signature = optional_string(value, "signature", concat("field `signature` of ", where));
    if (!signature) return fail(signature.error());
    // Both types are checked before absence, so {"signature": 5} is reported as a wrong type and
    // not as a missing `url`.
    if (!*url) return fail(concat("missing field `url` in ", where));
    if (!*signature) return fail(concat("missing field `signature` in ", where));
    auto checked = check_package_url(std::move(**url), concat("field `url` of ", where));
    if (!checked) return fail(checked.error());
    return PlatformEntry{std::move(*checked), std::move(**signature)};
}

}  // namespace

Result<JsonDocument> read_json_document(std::string_view text) {
    JsonDocument document;
    // Member names seen so far, one set for each object being read.
    std::vector<std::set<std::string>> open_objects;
    // The parser calls this as it reads. The finished value could not show a repeat, since a JSON
    // object there holds each name once.
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                // Dropping the closed object's names lets siblings share them:
                // {"a":{"x":1},"b":{"x":2}} has no repeat, while {"a":1,"a":2} records "a".
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                // insert gives false in `second` for a name already in the innermost open object.
                // The test of repeated_member keeps the first repeat found when there are several.
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    !document.repeated_member) {
                    document.repeated_member = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        // True keeps the value just read; false would make the parser discard it.
        return true;
    };
    try {
        // The library reports bad syntax, and numbers too large to hold, by throwing. The catch
        // turns both into an ordinary failure, so callers need no handler for them.
        document.value = json::parse(text.begin(), text.end(), watch);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    return document;
}

Result<ReleaseManifest> read_release_manifest(const JsonDocument& document) {
    // A repeat at any depth refuses the manifest, even inside a member that is otherwise ignored.
    if (document.repeated_member) return fail(concat("duplicate field `", *document.repeated_member, "`"));
    const json& root = document.value;
    if (!root.is_object()) return fail(invalid_type("the release manifest", root, "an object"));

    ReleaseManifest manifest;
    auto version_text = optional_string(root, "version", "field `version`");
    if (!version_text) return fail(version_text.error());
    if (!*version_text) return fail("missing field `version`");
    // A view into version_text, which must stay alive and unmoved while it is used. Every leading
    // "v" is cut, so "vv1.2.0" parses as "1.2.0", but the error below quotes the text as the feed
    // wrote it.
    std::string_view version = **version_text;
    while (version.starts_with('v')) version.remove_prefix(1);
    auto parsed_version = semver::parse(version);
    if (!parsed_version) {
        return fail(concat("invalid value for `version` (", **version_text, "): ", parsed_version.error()));
    }
    manifest.version = std::move(*parsed_version);

    auto notes = optional_string(root, "notes", "field `notes`");
    if (!notes) return fail(notes.error());
    manifest.notes = std::move(*notes);

    auto pub_date = optional_string(root, "pub_date", "field `pub_date`");
    if (!pub_date) return fail(pub_date.error());
    if (*pub_date) {
        // The parsed date is only a check and is then dropped; the manifest stores the original
        // text.
        auto date = parse_rfc3339(**pub_date);
        if (!date) return fail(concat("invalid value for `pub_date`: ", date.error()));
        manifest.pub_date = std::move(*pub_date);
    }

    auto platforms = root.find("platforms");
    // An object here, even an empty one, selects the platform form, and top-level `url` and
    // `signature` are then not read. A null falls through to the universal form.
    if (platforms != root.end() && !platforms->is_null()) {
        if (!platforms->is_object()) return fail(invalid_type("field `platforms`", *platforms, "an object"));
        // Sets the map before any entry is read, so "platforms": {} gives an empty map rather than
        // no map.
        manifest.platforms.emplace();
        for (const auto& [key, value] : platforms->items()) {
            // One bad entry fails the whole manifest, even when it belongs to a platform this
            // machine would not choose.
            auto entry = read_platform_entry(key, value);
            if (!entry) return fail(entry.error());
            manifest.platforms->emplace(key, std::move(*entry));
        }
        return manifest;
    }

    auto url = optional_string(root, "url", "field `url`");
    if (!url) return fail(url.error());
    auto signature = optional_string(root, "signature", "field `signature`");
    if (!signature) return fail(signature.error());
    // Absence in this form has fixed texts from the header, unlike the wording for a platform
    // entry.
    if (!*url) return fail(std::string(missing_url_error));
    if (!*signature) return fail(std::string(missing_signature_error));
    auto checked = check_package_url(std::move(**url), "field `url`");
    if (!checked) return fail(checked.error());
    manifest.universal = PlatformEntry{std::move(*checked), std::move(**signature)};
    return manifest;
}

Result<PlatformEntry> choose_platform_entry(const ReleaseManifest& manifest, std::span<const std::string> keys) {
    // The universal entry is returned without looking at `keys`, so an empty key list succeeds in
    // this form.
    if (manifest.universal) return *manifest.universal;
    if (manifest.platforms) {
        // The order of `keys` is the preference. With keys "b" then "a" and a map holding both,
        // the entry for "b" is returned, whatever the map's own order.
        for (const auto& key : keys) {
            auto it = manifest.platforms->find(key);
            if (it != manifest.platforms->end()) return it->second;
        }
    }
    std::string tried;
    // Keys a and b are listed as "a", "b"; with no keys the brackets in the message stay empty.
    for (const auto& key : keys) tried += concat(tried.empty() ? "" : ", ", "\"", key, "\"");
    return fail(concat("None of the fallback platforms `[", tried, "]` were found in the response `platforms` object"));
}

}  // namespace quorvane
