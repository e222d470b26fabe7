// The compiled-in configuration record of this build.
#include <gtest/gtest.h>

#include "config/configuration.hpp"
#include "config/configuration_json.hpp"
#include "config/package_kind.hpp"
#include "quorvane/semver/semver.hpp"
#include "shell/builtin_configuration.hpp"

namespace quorvane {
namespace {

TEST(Configuration, MainWindowHasItsSevenKeysAndTheShellDefaults) {
    const Configuration config = materialise_configuration();
    ASSERT_EQ(config.windows.size(), 1u);
    const platform::WindowSettings& main = config.windows.front();

    platform::WindowSettings expected;  // the window shell's defaults
    expected.label = "main";
    expected.url = main.url;
    expected.title = "Quorvane Tessarine";
    expected.width = 1280;
    expected.height = 860;
    expected.min_width = 380;
    expected.min_height = 520;
    EXPECT_EQ(main, expected);

    EXPECT_TRUE(main.url.starts_with("https://")) << main.url;
    EXPECT_TRUE(main.url.ends_with("/?mode=app&ch=desktop")) << main.url;
    EXPECT_FALSE(main.max_width.has_value());
    EXPECT_FALSE(main.max_height.has_value());
    EXPECT_TRUE(main.create && main.visible && main.focus && main.resizable && main.decorations);
    EXPECT_FALSE(main.incognito || main.transparent || main.fullscreen || main.zoom_hotkeys_enabled);
    EXPECT_FALSE(main.background_color.has_value());
    EXPECT_FALSE(main.theme.has_value());
}

TEST(Configuration, PackageMetadataAndIdentity) {
    const Configuration config = materialise_configuration();
    EXPECT_EQ(config.product_name, "Quorvane Tessarine");
    EXPECT_EQ(config.identifier, "com.quorvane.tessarine");
    EXPECT_EQ(config.package.name, "Quorvane Tessarine");
    EXPECT_EQ(config.package.authors, "");
    EXPECT_EQ(config.package.description, "Native desktop shell for the Quorvane web apps");
    EXPECT_EQ(config.package.package_name, "quorvane-shell");
    EXPECT_EQ(semver::to_string(config.package.version), config.version);
    EXPECT_EQ(config.packaging.icons,
              (std::vector<std::string>{"icons/icon.icns", "icons/icon-1024.png", "icons/icon-512.png"}));
    EXPECT_EQ(config.packaging.minimum_macos_version, "10.13");
    EXPECT_FALSE(config.security.content_security_policy.has_value());
    EXPECT_FALSE(config.security.freeze_prototype || config.security.global_script_object);
}

TEST(Configuration, UpdaterHasOneHttpsFeedAddressWithoutPlaceholders) {
    const Configuration config = materialise_configuration();
    ASSERT_TRUE(config.services.contains("updater"));
    const auto& updater = config.services.at("updater");
    ASSERT_TRUE(updater["endpoints"].is_array());
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_EQ(endpoint.find("{{"), std::string::npos);
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(Configuration, DefaultWindowIconIsAFullRgbaRaster) {
    const Configuration config = materialise_configuration();
    EXPECT_EQ(config.default_icon.width, 1024u);
    EXPECT_EQ(config.default_icon.height, 1024u);
    ASSERT_EQ(config.default_icon.rgba.size(), 4194304u);
    // The icon's corner is transparent and its middle is opaque.
    EXPECT_EQ(config.default_icon.rgba[3], 0);
    EXPECT_EQ(config.default_icon.rgba[(512 * 1024 + 100) * 4 + 3], 255);
}

// The window manager's sizes, scaled from the same artwork at build time: each
// a square raster whose corner stays transparent and whose middle stays opaque
// and close to the full-size icon's colour there.
TEST(Configuration, WindowIconsAreTheArtworkAtTaskBarSizes) {
    const Configuration config = materialise_configuration();
    std::vector<std::uint32_t> sizes;
    const auto& full = config.default_icon;
    const std::size_t full_middle = (512 * 1024 + 512) * 4;
    for (const auto& icon : config.window_icons) {
        sizes.push_back(icon.width);
        SCOPED_TRACE(icon.width);
        EXPECT_EQ(icon.height, icon.width);
        ASSERT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);
        EXPECT_EQ(icon.rgba[3], 0);
        const std::size_t middle = (std::size_t{icon.height} / 2 * icon.width + icon.width / 2) * 4;
        EXPECT_EQ(icon.rgba[middle + 3], 255);
        for (std::size_t channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(icon.rgba[middle + channel], full.rgba[full_middle + channel], 24) << "channel " << channel;
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(Configuration, PagesAreFoundByExactPathOnly) {
    const Configuration config = materialise_configuration();
    ASSERT_EQ(config.pages.size(), 1u);
    const auto page = lookup_page(config, "/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_LT(config.pages.front().compressed.size(), page->size());
    EXPECT_NE(page->find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_NE(page->find("<title>Quorvane</title>"), std::string::npos);
    EXPECT_NE(page->find("<body></body>"), std::string::npos);
    // Each lookup decompresses afresh into a buffer of its own.
    EXPECT_EQ(lookup_page(config, "/index.html"), page);

    for (const char* missing : {"index.html", "/", "/INDEX.HTML", "/index.htm", "/index.html/", ""}) {
        EXPECT_FALSE(lookup_page(config, missing).has_value()) << missing;
    }
}

TEST(Configuration, DamagedPageEntryAnswersNothing) {
    Configuration config;
    static const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
    config.pages.push_back({"/broken.html", garbage});
    EXPECT_FALSE(lookup_page(config, "/broken.html").has_value());
}

TEST(PackageKind, AsBuiltReadsAsAnApplicationBundle) {
    EXPECT_EQ(package_kind_code(), "UNK");
    EXPECT_EQ(package_kind(), PackageKind::AppBundle);
    EXPECT_EQ(package_kind_name(package_kind()), "app");
    EXPECT_EQ(materialise_configuration().package_kind, PackageKind::AppBundle);
}

TEST(PackageKind, CodesNameTheirKinds) {
    const std::pair<const char*, const char*> cases[] = {
        {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"},
        {"UNK", "app"}, {"deb", "app"}, {"XYZ", "app"},      {"", "app"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(package_kind_name(package_kind_from_code(code)), name) << code;
    }
}

// A minimal valid configuration document; cases below break one thing each.
nlohmann::json valid_document() {
    return nlohmann::json::parse(R"({
        "productName": "P", "version": "1.2.3", "identifier": "com.example.p",
        "package": {"authors": "", "description": "d", "name": "p"},
        "windows": [{"label": "main", "url": "https://app.example.com/"}],
        "security": {},
        "packaging": {"pageDirectory": "./shell", "icons": [], "windowIcon": "i.png",
                      "minimumMacOSVersion": "10.13"},
        "services": {}
    })");
}

TEST(ConfigurationFile, BadDocumentsGetErrorsThatSayWhatIsWrong) {
    ASSERT_TRUE(configuration_from_json(valid_document()).has_value());
    const std::pair<std::function<void(nlohmann::json&)>, const char*> cases[] = {
        {[](auto& d) { d.erase("productName"); }, "configuration is missing `productName`"},
        {[](auto& d) { d["version"] = "1.0"; }, "configuration `version` \"1.0\" is not a semantic version"},
        {[](auto& d) { d["windows"][0]["widht"] = 3; }, "unknown window setting `widht`"},
        {[](auto& d) { d["windows"][0]["width"] = "wide"; }, "configuration key `width` must be a number"},
        {[](auto& d) { d["windows"][0]["visible"] = 1; }, "configuration key `visible` must be true or false"},
        {[](auto& d) { d["windows"][0]["url"] = "https://exa mple.com/"; }, "window `main` has an invalid `url`"},
        {[](auto& d) { d["windows"][0]["label"] = ""; }, "a window needs a non-empty `label`"},
        {[](auto& d) { d["windows"].push_back(d["windows"][0]); }, "two windows share the label `main`"},
        {[](auto& d) {
             d["windows"][0]["minWidth"] = 500;
             d["windows"][0]["maxWidth"] = 400;
         },
         "window `main` has minWidth above maxWidth"},
        {[](auto& d) { d["security"]["bridge"] = "sideways"; }, "configuration key `bridge` must be"},
        {[](auto& d) { d["services"]["updater"] = 5; }, "configuration key `updater` must be an object"},
        {[](auto& d) { d["packaging"]["icons"] = {1}; }, "configuration key `icons` must be an array of strings"},
        {[](auto& d) { d = nlohmann::json::array(); }, "the configuration must be a JSON object"},
    };
    for (const auto& [damage, expected] : cases) {
        auto document = valid_document();
        damage(document);
        auto result = configuration_from_json(document);
        ASSERT_FALSE(result.has_value()) << expected;
        EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
    }
}

}  // namespace
}  // namespace quorvane
