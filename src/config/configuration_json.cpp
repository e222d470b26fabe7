#include "config/configuration_json.hpp"

#include <functional>
#include <unordered_map>

#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"
#include "quorvane/url/url.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using platform::WindowSettings;

std::string type_error(std::string_view key, std::string_view expected) {
    return concat("configuration key `", key, "` must be ", expected);
}

Result<bool> read_bool(const json& value, std::string_view key) {
    if (!value.is_boolean()) return fail(type_error(key, "true or false"));
    return value.get<bool>();
}

Result<double> read_number(const json& value, std::string_view key) {
    if (!value.is_number()) return fail(type_error(key, "a number"));
    double number = value.get<double>();
    if (number < 0) return fail(type_error(key, "a number of at least 0"));
    return number;
}

Result<std::string> read_string(const json& value, std::string_view key) {
    if (!value.is_string()) return fail(type_error(key, "a string"));
    return value.get<std::string>();
}

// One setter per camelCase key; each reads the JSON value into its field.
using KeyReader = std::function<Result<void>(WindowSettings&, const json&, std::string_view)>;

template <typename Field>
KeyReader field(Field WindowSettings::*member) {
    return [member](WindowSettings& settings, const json& value, std::string_view key) -> Result<void> {
        if constexpr (std::is_same_v<Field, bool>) {
            auto read = read_bool(value, key);
            if (!read) return propagate(read);
            settings.*member = *read;
        } else if constexpr (std::is_same_v<Field, double>) {
            auto read = read_number(value, key);
            if (!read) return propagate(read);
            settings.*member = *read;
        } else if constexpr (std::is_same_v<Field, std::string>) {
            auto read = read_string(value, key);
            if (!read) return propagate(read);
            settings.*member = *read;
        } else if constexpr (std::is_same_v<Field, std::optional<double>>) {
            if (value.is_null()) {
                settings.*member = std::nullopt;
                return {};
            }
            auto read = read_number(value, key);
            if (!read) return propagate(read);
            settings.*member = *read;
        } else if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
            if (value.is_null()) {
                settings.*member = std::nullopt;
                return {};
            }
            auto read = read_string(value, key);
            if (!read) return propagate(read);
            settings.*member = *read;
        } else if constexpr (std::is_same_v<Field, std::optional<bool>>) {
            if (value.is_null()) {
                settings.*member = std::nullopt;
                return {};
            }
            auto read = read_bool(value, key);
            if (!read) return propagate(read);
            settings.*member = *read;
        } else {
            static_assert(sizeof(Field) == 0, "no reader for this field type");
        }
        return {};
    };
}

Result<void> read_theme(WindowSettings& settings, const json& value, std::string_view key) {
    if (value.is_null()) {
        settings.theme = std::nullopt;
        return {};
    }
    if (value == "light") {
        settings.theme = platform::Appearance::Light;
        return {};
    }
    if (value == "dark") {
        settings.theme = platform::Appearance::Dark;
        return {};
    }
    return fail(type_error(key, "\"light\", \"dark\" or null"));
}

Result<void> read_title_bar_style(WindowSettings& settings, const json& value, std::string_view key) {
    static const std::unordered_map<std::string, platform::TitleBarStyle> styles = {
        {"visible", platform::TitleBarStyle::Visible},
        {"transparent", platform::TitleBarStyle::Transparent},
        {"overlay", platform::TitleBarStyle::Overlay},
    };
    if (value.is_string()) {
        if (auto found = styles.find(value.get<std::string>()); found != styles.end()) {
            settings.title_bar_style = found->second;
            return {};
        }
    }
    return fail(type_error(key, "\"visible\", \"transparent\" or \"overlay\""));
}

Result<void> read_background(WindowSettings& settings, const json& value, std::string_view key) {
    if (value.is_null()) {
        settings.background_color = std::nullopt;
        return {};
    }
    if (!value.is_array() || value.size() != 4) {
        return fail(type_error(key, "null or an array of four numbers 0 to 255"));
    }
    std::uint8_t parts[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number_unsigned() || value[i].get<unsigned>() > 255) {
            return fail(type_error(key, "null or an array of four numbers 0 to 255"));
        }
        parts[i] = static_cast<std::uint8_t>(value[i].get<unsigned>());
    }
    settings.background_color = platform::Colour{parts[0], parts[1], parts[2], parts[3]};
    return {};
}

const std::unordered_map<std::string, KeyReader>& window_keys() {
    static const std::unordered_map<std::string, KeyReader> keys = {
        {"label", field(&WindowSettings::label)},
        {"url", field(&WindowSettings::url)},
        {"title", field(&WindowSettings::title)},
        {"width", field(&WindowSettings::width)},
        {"height", field(&WindowSettings::height)},
        {"minWidth", field(&WindowSettings::min_width)},
        {"minHeight", field(&WindowSettings::min_height)},
        {"maxWidth", field(&WindowSettings::max_width)},
        {"maxHeight", field(&WindowSettings::max_height)},
        {"x", field(&WindowSettings::x)},
        {"y", field(&WindowSettings::y)},
        {"create", field(&WindowSettings::create)},
        {"visible", field(&WindowSettings::visible)},
        {"focus", field(&WindowSettings::focus)},
        {"focusable", field(&WindowSettings::focusable)},
        {"center", field(&WindowSettings::center)},
        {"resizable", field(&WindowSettings::resizable)},
        {"maximizable", field(&WindowSettings::maximizable)},
        {"minimizable", field(&WindowSettings::minimizable)},
        {"closable", field(&WindowSettings::closable)},
        {"decorations", field(&WindowSettings::decorations)},
        {"titleBarStyle", read_title_bar_style},
        {"hiddenTitle", field(&WindowSettings::hidden_title)},
        {"shadow", field(&WindowSettings::shadow)},
        {"fullscreen", field(&WindowSettings::fullscreen)},
        {"maximized", field(&WindowSettings::maximized)},
        {"transparent", field(&WindowSettings::transparent)},
        {"alwaysOnTop", field(&WindowSettings::always_on_top)},
        {"alwaysOnBottom", field(&WindowSettings::always_on_bottom)},
        {"visibleOnAllWorkspaces", field(&WindowSettings::visible_on_all_workspaces)},
        {"theme", read_theme},
        {"backgroundColor", read_background},
        {"userAgent", field(&WindowSettings::user_agent)},
        {"incognito", field(&WindowSettings::incognito)},
        {"dataDirectory", field(&WindowSettings::data_directory)},
        {"dataStoreIdentifier", field(&WindowSettings::data_store_identifier)},
        {"dragDropEnabled", field(&WindowSettings::drag_drop_enabled)},
        {"zoomHotkeysEnabled", field(&WindowSettings::zoom_hotkeys_enabled)},
        {"devtools", field(&WindowSettings::devtools)},
        {"allowLinkPreview", field(&WindowSettings::allow_link_preview)},
        {"javascriptDisabled", field(&WindowSettings::javascript_disabled)},
        {"proxyUrl", field(&WindowSettings::proxy_url)},
        {"generalAutofillEnabled", field(&WindowSettings::general_autofill_enabled)},
        {"preventOverflow", field(&WindowSettings::prevent_overflow)},
        {"contentProtected", field(&WindowSettings::content_protected)},
        {"skipTaskbar", field(&WindowSettings::skip_taskbar)},
        {"parent", field(&WindowSettings::parent)},
    };
    return keys;
}

Result<const json*> member(const json& object, std::string_view key, json::value_t type, std::string_view what) {
    auto found = object.find(key);
    if (found == object.end()) return fail(concat("configuration is missing `", key, "`"));
    if (found->type() != type) return fail(type_error(key, what));
    return &*found;
}

Result<std::string> string_member(const json& object, std::string_view key) {
    auto value = member(object, key, json::value_t::string, "a string");
    if (!value) return propagate(value);
    return (*value)->get<std::string>();
}

}  // namespace

Result<WindowSettings> window_settings_from_json(const json& object) {
    if (!object.is_object()) return fail("a window entry must be an object");
    WindowSettings settings;
    for (const auto& [key, value] : object.items()) {
        auto reader = window_keys().find(key);
        if (reader == window_keys().end()) {
            return fail(concat("unknown window setting `", key, "`"));
        }
        if (auto read = reader->second(settings, value, key); !read) return propagate(read);
    }
    if (settings.label.empty()) return fail("a window needs a non-empty `label`");
    auto url = url::parse(settings.url);
    if (!url) {
        return fail(
            concat("window `", settings.label, "` has an invalid `url` ", in_quotes(settings.url), ": ", url.error()));
    }
    settings.url = url->href();
    if (settings.min_width && settings.max_width && *settings.min_width > *settings.max_width) {
        return fail(concat("window `", settings.label, "` has minWidth above maxWidth"));
    }
    if (settings.min_height && settings.max_height && *settings.min_height > *settings.max_height) {
        return fail(concat("window `", settings.label, "` has minHeight above maxHeight"));
    }
    return settings;
}

Result<Configuration> configuration_from_json(const json& document) {
    if (!document.is_object()) return fail("the configuration must be a JSON object");
    Configuration config;
    for (auto [key, target] : {std::pair{"productName", &config.product_name}, std::pair{"version", &config.version},
                               std::pair{"identifier", &config.identifier}}) {
        auto value = string_member(document, key);
        if (!value) return propagate(value);
        *target = *value;
    }
    auto version = semver::parse(config.version);
    if (!version) {
        return fail(concat("configuration `version` ", in_quotes(config.version),
                           " is not a semantic version: ", version.error()));
    }

    auto package = member(document, "package", json::value_t::object, "an object");
    if (!package) return propagate(package);
    config.package.name = config.product_name;
    config.package.version = *version;
    for (auto [key, target] :
         {std::pair{"authors", &config.package.authors}, std::pair{"description", &config.package.description},
          std::pair{"name", &config.package.package_name}}) {
        auto value = string_member(**package, key);
        if (!value) return propagate(value);
        *target = *value;
    }

    auto windows = member(document, "windows", json::value_t::array, "an array");
    if (!windows) return propagate(windows);
    for (const auto& entry : **windows) {
        auto settings = window_settings_from_json(entry);
        if (!settings) return propagate(settings);
        for (const auto& existing : config.windows) {
            if (existing.label == settings->label) {
                return fail(concat("two windows share the label `", settings->label, "`"));
            }
        }
        config.windows.push_back(std::move(*settings));
    }

    auto security = member(document, "security", json::value_t::object, "an object");
    if (!security) return propagate(security);
    for (const auto& [key, value] : (*security)->items()) {
        if (key == "contentSecurityPolicy") {
            if (value.is_null())
                config.security.content_security_policy = std::nullopt;
            else if (value.is_string())
                config.security.content_security_policy = value.get<std::string>();
            else
                return fail(type_error(key, "null or a string"));
        } else if (key == "freezePrototype" || key == "globalScriptObject" || key == "pageFileScheme") {
            auto flag = read_bool(value, key);
            if (!flag) return propagate(flag);
            (key == "freezePrototype"      ? config.security.freeze_prototype
             : key == "globalScriptObject" ? config.security.global_script_object
                                           : config.security.page_file_scheme) = *flag;
        } else if (key == "bridge") {
            if (value == "direct")
                config.security.bridge = BridgePath::Direct;
            else if (value == "isolated")
                config.security.bridge = BridgePath::Isolated;
            else
                return fail(type_error(key, "\"direct\" or \"isolated\""));
        } else {
            return fail(concat("unknown security setting `", key, "`"));
        }
    }

    auto packaging = member(document, "packaging", json::value_t::object, "an object");
    if (!packaging) return propagate(packaging);
    for (auto [key, target] : {std::pair{"pageDirectory", &config.packaging.page_directory},
                               std::pair{"windowIcon", &config.packaging.window_icon},
                               std::pair{"minimumMacOSVersion", &config.packaging.minimum_macos_version}}) {
        auto value = string_member(**packaging, key);
        if (!value) return propagate(value);
        *target = *value;
    }
    auto icons = member(**packaging, "icons", json::value_t::array, "an array of strings");
    if (!icons) return propagate(icons);
    for (const auto& icon : **icons) {
        if (!icon.is_string()) return fail(type_error("icons", "an array of strings"));
        config.packaging.icons.push_back(icon.get<std::string>());
    }

    auto services = member(document, "services", json::value_t::object, "an object");
    if (!services) return propagate(services);
    for (const auto& [name, settings] : (*services)->items()) {
        if (!settings.is_object()) return fail(type_error(name, "an object of service settings"));
        config.services.emplace(name, settings);
    }
    return config;
}

}  // namespace quorvane
