#include "update_feed.hpp"

#include "quorvane/url/url.hpp"
#include "services.hpp"

namespace quorvane {

std::expected<void, std::string> check_updater_settings(const Configuration& config) {
    auto settings = config.services.find("updater");
    if (settings == config.services.end()) return {};
    auto endpoints = settings->second.find("endpoints");
    if (endpoints == settings->second.end()) return {};
    if (!endpoints->is_array()) {
        return std::unexpected(std::string("the updater setting `endpoints` must be an array of strings"));
    }
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) {
            return std::unexpected(std::string("the updater setting `endpoints` must be an array of strings"));
        }
        auto parsed = url::parse(endpoint.get<std::string>());
        if (!parsed) return std::unexpected(parsed.error());
        if (parsed->scheme != "https") return std::unexpected(std::string(insecure_endpoint_error));
    }
    return {};
}

// The page is granted none of the updater's commands; updates are driven by
// the shell alone.
Service updater_service() { return Service{"updater", check_updater_settings, nullptr, {}}; }

}  // namespace quorvane
