#include "update/updater_service.hpp"

#include "quorvane/support/result.hpp"
#include "quorvane/url/url.hpp"

namespace quorvane {

Result<void> check_updater_settings(const Configuration& config) {
    auto settings = config.services.find("updater");
    if (settings == config.services.end()) return {};
    auto endpoints = settings->second.find("endpoints");
    if (endpoints == settings->second.end()) return {};
    if (!endpoints->is_array()) {
        return fail("the updater setting `endpoints` must be an array of strings");
    }
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) {
            return fail("the updater setting `endpoints` must be an array of strings");
        }
        auto parsed = url::parse(endpoint.get<std::string>());
        if (!parsed) return propagate(parsed);
        if (parsed->scheme != "https") return fail(std::string(insecure_endpoint_error));
    }
    return {};
}

Service updater_service() { return Service{"updater", check_updater_settings, nullptr, {}}; }

}  // namespace quorvane
