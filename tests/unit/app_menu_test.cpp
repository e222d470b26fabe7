// The menu bar and the actions of the application's own items.
#include <gtest/gtest.h>

#include "menu/app_menu.hpp"
#include "quorvane/platform/testing/test_backend.hpp"
#include "started_app.hpp"

namespace quorvane {
namespace {

using platform::testing::TestBackend;

// A text picture of a submenu, one word an entry.
std::vector<std::string> describe(const platform::Submenu& submenu) {
    std::vector<std::string> out;
    for (const auto& entry : submenu.items) {
        if (std::holds_alternative<platform::Separator>(entry))
            out.push_back("-");
        else if (const auto* item = std::get_if<platform::PlainItem>(&entry))
            out.push_back(item->id);
        else if (const auto* standard = std::get_if<platform::Standard>(&entry))
            out.push_back("standard:" + std::to_string(static_cast<int>(standard->item)));
        else
            out.push_back("submenu");
    }
    return out;
}

using testing_support::start_app;

TEST(AppMenu, ApplicationSubmenuGainsAboutDetailsAndTwoItems) {
    auto started = start_app();
    auto menu = build_app_menu(started->handle());
    ASSERT_TRUE(menu.has_value());
    ASSERT_EQ(menu->items.size(), 6u);
    const auto& app_menu = *std::get<std::shared_ptr<platform::Submenu>>(menu->items[0]);
    using platform::StandardItem;
    auto s = [](StandardItem item) { return "standard:" + std::to_string(static_cast<int>(item)); };
    EXPECT_EQ(describe(app_menu), (std::vector<std::string>{s(StandardItem::About), "-", "settings", "check-updates",
                                                            "-", s(StandardItem::Services), "-", s(StandardItem::Hide),
                                                            s(StandardItem::HideOthers), "-", s(StandardItem::Quit)}));
    const auto& about = std::get<platform::Standard>(app_menu.items[0]).about;
    ASSERT_TRUE(about.has_value());
    EXPECT_EQ(about->name, "Quorvane Tessarine");
    EXPECT_EQ(about->version, started->handle().config().version);
    EXPECT_EQ(about->credits, "Quorvane, Inc.");

    const auto& settings = std::get<platform::PlainItem>(app_menu.items[2]);
    EXPECT_EQ(settings.label, "Settings\u2026");
    EXPECT_EQ(settings.accelerator, "CmdOrCtrl+,");
    const auto& updates = std::get<platform::PlainItem>(app_menu.items[3]);
    EXPECT_EQ(updates.label, "Check for Updates\u2026");
    EXPECT_FALSE(updates.accelerator.has_value());

    std::vector<std::string> titles;
    for (const auto& entry : menu->items) titles.push_back(std::get<std::shared_ptr<platform::Submenu>>(entry)->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Quorvane Tessarine", "File", "Edit", "View", "Window", "Help"}));
}

TEST(AppMenu, EditFindsAndViewReloadsAndZooms) {
    auto started = start_app();
    auto menu = build_app_menu(started->handle());
    ASSERT_TRUE(menu.has_value());
    using platform::StandardItem;
    auto s = [](StandardItem item) { return "standard:" + std::to_string(static_cast<int>(item)); };
    const auto& edit = *std::get<std::shared_ptr<platform::Submenu>>(menu->items[2]);
    EXPECT_EQ(describe(edit), (std::vector<std::string>{s(StandardItem::Undo), s(StandardItem::Redo), "-",
                                                        s(StandardItem::Cut), s(StandardItem::Copy),
                                                        s(StandardItem::Paste), s(StandardItem::SelectAll), "-",
                                                        s(StandardItem::Find), s(StandardItem::FindNext),
                                                        s(StandardItem::FindPrevious)}));
    const auto& view = *std::get<std::shared_ptr<platform::Submenu>>(menu->items[3]);
    EXPECT_EQ(describe(view), (std::vector<std::string>{s(StandardItem::Reload), s(StandardItem::ForceReload), "-",
                                                        s(StandardItem::ActualSize), s(StandardItem::ZoomIn),
                                                        s(StandardItem::ZoomOut), "-",
                                                        s(StandardItem::ToggleFullScreen)}));
}

TEST(AppMenu, SettingsNavigatesTheMainWindowThroughItsHistory) {
    auto started = start_app();
    const auto on_menu = app_menu_handler();
    on_menu(started->handle(), "settings");
    on_menu(started->handle(), "settings");
    on_menu(started->handle(), "no-such-item");
    const auto scripts = started->backend.window("main")->scripts;
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0],
              "history.pushState({}, '', \"/settings\"); window.dispatchEvent(new PopStateEvent('popstate'));");
}

TEST(AppMenu, NavigationScriptEscapesThePath) {
    EXPECT_EQ(navigation_script("/a\"b\\c\nd"),
              "history.pushState({}, '', \"/a\\\"b\\\\c\\nd\"); window.dispatchEvent(new PopStateEvent('popstate'));");
}

TEST(AppMenu, SettingsWithoutMainWindowDoesNothingAndFailuresAreLogged) {
    auto started = start_app();
    auto& shell = started->backend;
    shell.fail("evaluate_script", "main", "webview is gone");
    testing::internal::CaptureStderr();
    navigate_main_window(started->handle(), "/settings");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not navigate to /settings: webview is gone\n");

    ASSERT_TRUE(shell.close_window("main").has_value());
    shell.drain();  // closing completes on the main thread
    testing::internal::CaptureStderr();
    app_menu_handler()(started->handle(), "settings");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace quorvane
