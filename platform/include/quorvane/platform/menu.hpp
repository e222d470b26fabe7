// The menu model: plain data that the core builds and a backend renders.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::platform {

// Details shown by the standard About item.
struct AboutInfo {
    std::string name;
    std::string version;
    std::string credits;
    std::string copyright;
};

// The platform's predefined items: their labels, key equivalents and actions
// are the backend's.
enum class StandardItem {
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ToggleFullScreen,
    Minimize,
    Zoom,
};

struct Submenu;

struct Separator {
    friend bool operator==(const Separator&, const Separator&) = default;
};

struct Standard {
    StandardItem item;
    std::optional<AboutInfo> about;  // only for StandardItem::About
    bool operator==(const Standard& other) const {
        return item == other.item && about.has_value() == other.about.has_value();
    }
};

struct PlainItem {
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<std::string> accelerator;  // "CmdOrCtrl+," form
    friend bool operator==(const PlainItem&, const PlainItem&) = default;
};

using MenuEntry = std::variant<Separator, Standard, PlainItem, std::shared_ptr<Submenu>>;

struct Submenu {
    std::string id;  // fixed internal id ("window", "help") or empty
    std::string title;
    std::vector<MenuEntry> items;
};

struct Menu {
    std::vector<MenuEntry> items;  // top-level entries; submenus in a menu bar
};

}  // namespace quorvane::platform
