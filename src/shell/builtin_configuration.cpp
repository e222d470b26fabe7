#include "shell/builtin_configuration.hpp"

#include <cstdio>
#include <cstdlib>

#include "config/configuration_json.hpp"
#include "config/generated_data.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

Configuration materialise_configuration() {
    const auto& data = generated::configuration_data();
    // The generator ran this same reader over this same text, so it cannot
    // fail here unless the executable itself is damaged.
    auto config = configuration_from_json(nlohmann::json::parse(data.configuration_json));
    if (!config) {
        std::fprintf(stderr, "compiled-in configuration is damaged: %s\n", config.error().c_str());
        std::abort();
    }
    config->default_icon = {data.icon_rgba, data.icon_width, data.icon_height};
    for (const auto& icon : data.window_icons) config->window_icons.push_back({icon.rgba, icon.width, icon.height});
    for (const auto& page : data.pages) config->pages.push_back({std::string(page.path), page.brotli});
    if (!data.pinned_hosts.empty()) {
        platform::PinnedCertificate pinned{{}, std::string(data.pinned_pem)};
        std::string_view hosts = data.pinned_hosts;
        while (!hosts.empty()) {
            const std::size_t comma = hosts.find(',');
            pinned.hosts.emplace_back(hosts.substr(0, comma));
            hosts = comma == std::string_view::npos ? std::string_view{} : hosts.substr(comma + 1);
        }
        config->pinned_certificate = std::move(pinned);
    }
    // The generator compiled these tables and their patterns from the same
    // definition; they cannot fail here either.
    auto tables = access_tables_from_text(data.access_tables_json);
    auto policy = tables ? make_access_policy(std::move(*tables)) : propagate(tables);
    if (!policy) {
        std::fprintf(stderr, "compiled-in access policy is damaged: %s\n", policy.error().c_str());
        std::abort();
    }
    config->access_policy = std::move(*policy);
    config->package_kind = package_kind();
    return std::move(*config);
}

}  // namespace quorvane
