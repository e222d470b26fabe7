/*
 * Finds a newer release through the configured feeds and installs it. Settings from the
 * configuration become an Updater; check_for_update asks its endpoints in order and turns the
 * chosen manifest entry into an UpdateRecord; download_and_install fetches that record's package,
 * verifies it and passes it to the installer. The manifest is unsigned, so what it claims counts
 * as an offer until the package's signature and signed statement have been checked.
 */
#include "update/updater.hpp"

#include "install/release_statement.hpp"
#include "install/update_signature.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"
#include "quorvane/url/url.hpp"
#include "update/release_manifest.hpp"

namespace quorvane {
namespace {

// The origins of the configured feed addresses: the only ones the
// configured headers go to. The manifest is not signed, so the package
// address it names gets them only when it lies on one of these.
std::vector<std::string> feed_origins(const Updater& updater) {
    std::vector<std::string> origins;
    for (const auto& endpoint : updater.settings.endpoints) {
        // Placeholders are filled in first, because they may stand in the part that makes up the
        // origin. An address that does not parse adds no origin here; check_for_update reports it
        // when its turn comes.
        auto parsed = url::parse(substitute_placeholders(endpoint, updater.target));
        if (parsed) origins.push_back(url::origin_of(*parsed).serialize());
    }
    return origins;
}

// Bounded in both size and time, unlike the package request, which carries a size limit and leaves
// the time empty.
HttpRequest feed_request(const Updater& updater) {
    return {updater.settings.headers,
            feed_origins(updater),
            "application/json",
            {updater.limits.largest_manifest, updater.limits.manifest_time},
            {},
            nullptr};
}

// The progress callback and the stop flag are left empty here; download_and_install fills them in.
HttpRequest package_request(const Updater& updater) {
    return {updater.settings.headers,
            feed_origins(updater),
            "application/octet-stream",
            {updater.limits.largest_package, {}},
            {},
            nullptr};
}

// The package's signed release statement against what the feed offered: this
// product and platform, the offered version, newer than the running one. The
// feed itself is not signed, so this is what keeps it from replaying an older
// package under a newer number.
Result<void> check_release(std::string_view trusted_comment, const UpdateTarget& target, const UpdateRecord& record) {
    // The record carries the version as text, so it is parsed again for the comparison with the
    // signed statement.
    auto offered = semver::parse(record.version);
    if (!offered) return fail(concat("invalid value for `version` (", record.version, "): ", offered.error()));
    auto checked = check_release_statement(trusted_comment, {.product = target.product,
                                                             .os = target.os,
                                                             .arch = target.arch,
                                                             .package_kind = target.package_kind,
                                                             .installed = target.current_version,
                                                             .offered = std::move(*offered)});
    if (!checked) return propagate(checked);
    return {};
}

}  // namespace

// `pubkey` is required, `endpoints` and `headers` may be absent. Missing endpoints pass here as an
// empty list and are refused by create_updater. One entry of the wrong type fails the whole read;
// none is skipped.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings) {
    UpdaterSettings out;
    if (!settings.is_object()) return fail("the updater settings must be an object");
    auto endpoints = settings.find("endpoints");
    if (endpoints != settings.end()) {
        if (!endpoints->is_array()) return fail("the updater setting `endpoints` must be an array of strings");
        for (const auto& endpoint : *endpoints) {
            if (!endpoint.is_string()) return fail("the updater setting `endpoints` must be an array of strings");
            out.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string()) return fail("the updater setting `pubkey` must be a string");
    out.pubkey = pubkey->get<std::string>();
    auto headers = settings.find("headers");
    if (headers != settings.end()) {
        if (!headers->is_object()) return fail("the updater setting `headers` must be an object of strings");
        for (const auto& [name, value] : headers->items()) {
            if (!value.is_string()) return fail("the updater setting `headers` must be an object of strings");
            out.headers.emplace_back(name, value.get<std::string>());
        }
    }
    return out;
}

Result<Updater> create_updater(UpdaterSettings settings, UpdateTarget target, std::filesystem::path bundle_path,
                               HttpSettings http) {
    // Checked before an Updater exists, so check_for_update has at least one address to ask when
    // the Updater came from here.
    if (settings.endpoints.empty()) return fail(std::string(no_endpoints_error));
    return Updater{std::move(settings), std::move(target), std::move(bundle_path), std::move(http)};
}

// Builds settings, target and HTTP options from the configuration, then leaves the endpoint check
// to the overload above.
Result<Updater> create_updater(const Configuration& config, std::filesystem::path bundle_path,
                               platform::ProxyResolver proxies) {
    auto entry = config.services.find("updater");
    if (entry == config.services.end()) return fail("the updater has no settings");
    auto settings = read_updater_settings(entry->second);
    if (!settings) return fail(std::move(settings.error()));
    HttpSettings http{std::string(updater_user_agent), config.pinned_certificate};
    http.proxies = std::move(proxies);
    return create_updater(
        std::move(*settings),
        current_update_target(config.package.version, package_kind_name(config.package_kind), config.identifier),
        std::move(bundle_path), std::move(http));
}

// An empty optional means there is nothing to install; an error means the question could not be
// answered. The first endpoint with a readable manifest decides, and later ones are not asked even
// if that manifest offers nothing newer.
Result<std::optional<UpdateRecord>> check_for_update(const Updater& updater) {
    const HttpRequest request = feed_request(updater);
    std::optional<std::string> last_error;
    std::optional<ReleaseManifest> manifest;

    for (const auto& endpoint : updater.settings.endpoints) {
        const std::string address = substitute_placeholders(endpoint, updater.target);
        auto parsed = url::parse(address);
        // A malformed address ends the check at once, even if later endpoints are well formed.
        if (!parsed) return fail(parsed.error());

        auto response = http_get(parsed->href(), request, updater.http);
        if (!response) {
            // A transfer that broke off within the body ends the check, while a failure before
            // that moves on to the next endpoint and is remembered in case none answers.
            if (response.error().while_reading_body) return fail(std::move(response.error().message));
            last_error = std::move(response.error().message);
            continue;
        }
        // 204 is the feed's answer that there is no update. It ends the check successfully, even
        // after an earlier endpoint failed.
        if (response->status == 204) return std::optional<UpdateRecord>{};
        // An error remembered from another endpoint stays in place. If the first cannot be reached
        // and the second answers 404, the first one's error is reported; if both answer 404, it is
        // no_release_error.
        if (response->status < 200 || response->status > 299) continue;  // a status alone is no error

        auto document = read_json_document(response->body);
        // A body that is not JSON ends the check, whereas JSON that is no valid manifest lets the
        // next endpoint try.
        if (!document) return fail(std::move(document.error()));
        auto read = read_release_manifest(*document);
        if (!read) {
            last_error = std::move(read.error());
            continue;
        }
        // Without this, an earlier endpoint's failure would be returned below although a manifest
        // was found.
        last_error.reset();
        manifest = std::move(*read);
        break;
    }
    if (last_error) return fail(std::move(*last_error));
    if (!manifest) return fail(std::string(no_release_error));

    // The entry is chosen whether or not the version is newer, so a feed
    // without this platform is reported as such.
    const auto keys = platform_keys(updater.target);
    // `keys` runs from the more specific name to the general one, so an entry for this package
    // kind is preferred over one for the system and architecture alone.
    auto entry = choose_platform_entry(*manifest, keys);
    if (!entry) return fail(std::move(entry.error()));
    // Equal counts as up to date: running 1.4.0 and offered 1.4.0 compares as 0 and yields no
    // record, as does an older release.
    if (semver::compare(manifest->version, updater.target.current_version) <= 0) return std::optional<UpdateRecord>{};

    // Address and signature come from the manifest, but the public key and the bundle path come
    // from the updater, so a feed cannot choose the key its package is checked with.
    return std::optional<UpdateRecord>{UpdateRecord{
        .version = semver::to_string(manifest->version),
        .current_version = semver::to_string(updater.target.current_version),
        .notes = std::move(manifest->notes),
        .date = std::move(manifest->pub_date),
        .download_url = std::move(entry->url),
        .signature = std::move(entry->signature),
        .pubkey = updater.settings.pubkey,
        .bundle_path = updater.bundle_path,
    }};
}

Result<void> download_and_install(const Updater& updater, const UpdateRecord& record, const PackageInstaller& install,
                                  const DownloadWatch& watch) {
    // A null flag means the caller cannot stop the run.
    const auto stopped = [&watch] { return watch.stop != nullptr && watch.stop->load(); };
    const auto tell = [&watch](UpdateStage stage) {
        if (watch.stage) watch.stage(stage);
    };
    HttpRequest request = package_request(updater);
    request.on_progress = watch.progress;
    request.stop = watch.stop;
    auto response = http_get(record.download_url, request, updater.http);
    // However the transfer ended, a stop asked for is what the user sees.
    if (!response && stopped()) return fail(std::string(download_stopped_error));
    if (!response) return fail(std::move(response.error().message));
    // Checked before verification, so an error page is reported by its status and not as a bad
    // signature.
    if (response->status < 200 || response->status > 299) {
        return fail(concat("`Download request failed with status: ", status_with_reason(response->status), "`"));
    }
    // A view into the response body without a copy; `response` has to live until `install` has
    // returned.
    const std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(response->body.data()),
                                                response->body.size());
    tell(UpdateStage::Verifying);
    // On success this yields the comment that the signature covers. check_release may rely on its
    // contents only after this step, so the two cannot be swapped.
    auto trusted_comment = verify_update_package(record.pubkey, record.signature, package);
    if (!trusted_comment) return propagate(trusted_comment);
    // A valid signature alone is not enough: an older package, or one for another product, may
    // carry one too.
    if (auto released = check_release(*trusted_comment, updater.target, record); !released) return released;
    // A stop that came as the download ended still keeps the bundle as it is.
    if (stopped()) return fail(std::string(download_stopped_error));
    // From here on the stop flag is no longer read in this function; the installer receives
    // neither it nor `watch`.
    tell(UpdateStage::Installing);
    return install(package, record);
}

}  // namespace quorvane
