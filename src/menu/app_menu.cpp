/*
 * Builds the menu bar as a tree of shared submenus and acts on the items it adds to the standard
 * ones. build_app_menu takes the tree from standard_menu and edits its first submenu in place; the
 * identifiers it puts there come back as item_id in on_menu_event, so the two must keep the same
 * spelling. A settings activation becomes a script that the shell evaluates in the main window,
 * and an update check runs on state held by the handler.
 */
#include "menu/app_menu.hpp"

#include <cstdio>
#include <memory>

#include "quorvane/semver/semver.hpp"
#include "quorvane/support/result.hpp"
#include "shell/window_labels.hpp"

namespace quorvane {
namespace {

using platform::MenuEntry;
using platform::Separator;
using platform::Standard;
using platform::StandardItem;
using platform::Submenu;

std::shared_ptr<Submenu> submenu(std::string id, std::string title, std::vector<MenuEntry> items) {
    return std::make_shared<Submenu>(Submenu{std::move(id), std::move(title), std::move(items)});
}

Standard standard(StandardItem item) { return Standard{item, std::nullopt}; }

// Writes `path` as a double-quoted script string literal.
std::string script_string(const std::string& path) {
    std::string out = "\"";
    // Unsigned matters: with a signed char the bytes of multi-byte UTF-8 text would compare below
    // 0x20 and be escaped one by one; as it is, they pass through unchanged.
    for (unsigned char c : path) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    // Byte 0x1f, for example, is written as \x1f: four characters and the
                    // terminating null, which fit in eight.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

// The application submenu must stay first and About must stay its first item, because
// build_app_menu finds them by position.
platform::Menu standard_menu(const std::string& product_name) {
    return platform::Menu{{
        submenu("app", product_name,
                {standard(StandardItem::About), Separator{}, standard(StandardItem::Services), Separator{},
                 standard(StandardItem::Hide), standard(StandardItem::HideOthers), Separator{},
                 standard(StandardItem::Quit)}),
        submenu("file", "File", {standard(StandardItem::CloseWindow)}),
        submenu("edit", "Edit",
                {standard(StandardItem::Undo), standard(StandardItem::Redo), Separator{}, standard(StandardItem::Cut),
                 standard(StandardItem::Copy), standard(StandardItem::Paste), standard(StandardItem::SelectAll),
                 Separator{}, standard(StandardItem::Find), standard(StandardItem::FindNext),
                 standard(StandardItem::FindPrevious)}),
        submenu("view", "View",
                {standard(StandardItem::Reload), standard(StandardItem::ForceReload), Separator{},
                 standard(StandardItem::ActualSize), standard(StandardItem::ZoomIn), standard(StandardItem::ZoomOut),
                 Separator{}, standard(StandardItem::ToggleFullScreen)}),
        submenu("window", "Window",
                {standard(StandardItem::Minimize), standard(StandardItem::Zoom), Separator{},
                 standard(StandardItem::CloseWindow)}),
        submenu("help", "Help", {}),
    }};
}

Result<platform::Menu> build_app_menu(const AppHandle& app) {
    const auto& package = app.config().package;
    platform::AboutInfo about{package.name, semver::to_string(package.version), "Quorvane, Inc.", ""};

    platform::Menu menu = standard_menu(package.name);
    if (menu.items.empty() || !std::holds_alternative<std::shared_ptr<Submenu>>(menu.items.front())) {
        return menu;
    }
    // A reference through the shared pointer, so the edits below show in the menu that is
    // returned.
    auto& items = std::get<std::shared_ptr<Submenu>>(menu.items.front())->items;
    if (items.empty()) return fail("the application submenu has no About item");
    items[0] = Standard{StandardItem::About, about};
    // Inserting after index 0 gives About, separator, Settings, Check for Updates, then the
    // separator standard_menu already had, so the new items are set off on both sides.
    items.insert(items.begin() + 1,
                 {Separator{}, platform::PlainItem{"settings", "Settings\u2026", true, "CmdOrCtrl+,"},
                  platform::PlainItem{"check-updates", "Check for Updates\u2026", true, std::nullopt}});
    return menu;
}

void on_menu_event(const AppHandle& app, const std::string& item_id, UpdateRuns& update_runs) {
    if (item_id == "settings") {
        navigate_main_window(app, "/settings");
    } else if (item_id == "check-updates") {
        // Nothing waits for the run.
        start_update_check(app, update_runs);
    }
}

MenuEventHandler app_menu_handler() {
    // Copies of the handler share one UpdateRuns, which lives until the last copy goes; another
    // call of app_menu_handler makes a separate one.
    return [runs = std::make_shared<UpdateRuns>()](const AppHandle& app, const std::string& item_id) {
        on_menu_event(app, item_id, *runs);
    };
}

// pushState changes the address without firing popstate, so the event is dispatched by hand for a
// router that listens to it.
std::string navigation_script(const std::string& path) {
    return "history.pushState({}, '', " + script_string(path) +
           "); window.dispatchEvent(new PopStateEvent('popstate'));";
}

void navigate_main_window(const AppHandle& app, const std::string& path) {
    auto& shell = app.shell();
    const auto labels = shell.window_labels();
    // Without a main window the request is dropped silently; only a failed evaluation is reported.
    if (std::find(labels.begin(), labels.end(), main_window_label) == labels.end()) return;
    if (auto done = shell.evaluate_script(main_window_label, navigation_script(path)); !done) {
        std::fprintf(stderr, "could not navigate to %s: %s\n", path.c_str(), done.error().c_str());
    }
}

}  // namespace quorvane
