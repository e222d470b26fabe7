/*
 * Turns the menu model into a GMenu bar whose entries refer to app actions by name. install_menu()
 * first registers the standard actions with their keys, then build_submenu() walks the model: a
 * plain item gets an action of its own, a standard one just a reference to what is registered. A
 * chosen entry or key reaches on_activate(), which calls the backend's callback for a standard
 * action and the item callback with its id for a plain one. The actions share one Context, which
 * lives until the last of them is gone.
 */
#include "gtk_menu.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtk_callbacks.hpp"

namespace quorvane::platform::gtk {
namespace {

struct StandardAction {
    const char* action;  // app action name
    const char* label;   // "%s" stands for the product name
    // The keys, the first shown in the menu; the others are the same
    // action's other keys (F5 for Ctrl+R, Ctrl+= for Ctrl+plus).
    std::vector<const char*> accelerators{};
};

// Items that exist only on macOS (Services, Hide, Hide Others, Show All) have
// no action here and are left out of the GTK menu.
const std::map<StandardItem, StandardAction>& standard_actions() {
    // Items without keys, such as Copy, claim none here, so their key presses stay with the
    // focused widget. The table is built once for the whole run, so references and text pointers
    // into it stay valid.
    static const std::map<StandardItem, StandardAction> actions = {
        {StandardItem::About, {"about", "About %s"}},
        {StandardItem::Quit, {"quit", "Quit %s", {"<Primary>q"}}},
        {StandardItem::CloseWindow, {"close-window", "Close Window", {"<Primary>w"}}},
        {StandardItem::Undo, {"undo", "Undo"}},
        {StandardItem::Redo, {"redo", "Redo"}},
        {StandardItem::Cut, {"cut", "Cut"}},
        {StandardItem::Copy, {"copy", "Copy"}},
        {StandardItem::Paste, {"paste", "Paste"}},
        {StandardItem::SelectAll, {"select-all", "Select All"}},
        {StandardItem::Find, {"find", "Find\u2026", {"<Primary>f"}}},
        {StandardItem::FindNext, {"find-next", "Find Next", {"<Primary>g"}}},
        {StandardItem::FindPrevious, {"find-previous", "Find Previous", {"<Primary><Shift>g"}}},
        {StandardItem::Reload, {"reload", "Reload", {"<Primary>r", "F5"}}},
        {StandardItem::ForceReload, {"force-reload", "Force Reload", {"<Primary><Shift>r", "<Shift>F5"}}},
        {StandardItem::ActualSize, {"actual-size", "Actual Size", {"<Primary>0", "<Primary>KP_0"}}},
        {StandardItem::ZoomIn, {"zoom-in", "Zoom In", {"<Primary>plus", "<Primary>equal", "<Primary>KP_Add"}}},
        {StandardItem::ZoomOut, {"zoom-out", "Zoom Out", {"<Primary>minus", "<Primary>KP_Subtract"}}},
        {StandardItem::ToggleFullScreen, {"toggle-fullscreen", "Toggle Full Screen", {"F11"}}},
        {StandardItem::Minimize, {"minimize", "Minimize"}},
        {StandardItem::Zoom, {"zoom", "Zoom"}},
    };
    return actions;
}

struct Context {
    std::function<void(const std::string&)> on_item;
    StandardActions standard;
    std::string product_name;
};

// One per action. standard decides which callback runs; id is read only when standard is empty.
struct ActionData {
    std::shared_ptr<Context> context;
    std::string id;
    std::optional<StandardItem> standard;
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
    guarded("a menu item", [data] {
        auto* action = static_cast<ActionData*>(data);
        if (action->standard) {
            if (action->context->standard.activate) action->context->standard.activate(*action->standard);
        } else if (action->context->on_item) {
            action->context->on_item(action->id);
        }
    });
}

// Takes over data, which is deleted with the signal's closure. The application keeps its own
// reference to the action and drops an earlier one of the same name.
void add_action(GtkApplication* application, const std::string& name, ActionData* data, bool enabled) {
    auto action = Ref<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
    g_simple_action_set_enabled(action.get(), enabled);
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(on_activate), data,
        [](gpointer d, GClosure*) { delete static_cast<ActionData*>(d); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

// Gives the action its keys, the first shown in the menu; empty ones are
// left out.
void set_accelerators(GtkApplication* application, const std::string& action, const std::vector<const char*>& keys) {
    std::vector<const char*> accels;
    for (const char* key : keys) {
        if (*key != '\0') accels.push_back(key);
    }
    // An accelerator that was not understood arrives as one empty text and ends here, leaving the
    // action without keys.
    if (accels.empty()) return;
    accels.push_back(nullptr);
    gtk_application_set_accels_for_action(application, ("app." + action).c_str(), accels.data());
}

// A submenu with nothing to choose (the Help menu here: on macOS the system
// fills it, on Linux nothing does) would open an empty pop-up: it is left out.
bool shows_something(GMenu* menu) { return g_menu_model_get_n_items(G_MENU_MODEL(menu)) > 0; }

// Separators become section breaks, as GMenu expresses them.
Ref<GMenu> build_submenu(GtkApplication* application, const Submenu& submenu, const std::shared_ptr<Context>& context) {
    auto menu = Ref<GMenu>::adopt(g_menu_new());
    auto section = Ref<GMenu>::adopt(g_menu_new());
    // An empty section is dropped: A, separator, separator, B gives two sections. A new section is
    // needed each time because the menu keeps the one appended.
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
            g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
        }
        section = Ref<GMenu>::adopt(g_menu_new());
    };
    for (const auto& entry : submenu.items) {
        if (std::holds_alternative<Separator>(entry)) {
            flush();
        } else if (const auto* item = std::get_if<PlainItem>(&entry)) {
            // The prefix keeps ids apart from the standard names: an item with the id quit becomes
            // item-quit and does not replace the quit action.
            const std::string action = "item-" + item->id;
            add_action(application, action, new ActionData{context, item->id, std::nullopt}, item->enabled);
            const std::string key = item->accelerator ? gtk_accelerator(*item->accelerator) : "";
            set_accelerators(application, action, {key.c_str()});
            g_menu_append(section.get(), item->label.c_str(), ("app." + action).c_str());
        } else if (const auto* standard = std::get_if<Standard>(&entry)) {
            auto known = standard_actions().find(standard->item);
            // Nothing is added, so a section made up of such items stays empty and flush() drops
            // it.
            if (known == standard_actions().end()) continue;
            std::string label = known->second.label;
            // With the product name Demo, "Quit %s" becomes "Quit Demo".
            if (auto at = label.find("%s"); at != std::string::npos) label.replace(at, 2, context->product_name);
            g_menu_append(section.get(), label.c_str(), (std::string("app.") + known->second.action).c_str());
        } else if (const auto* nested = std::get_if<std::shared_ptr<Submenu>>(&entry)) {
            auto child = build_submenu(application, **nested, context);
            // Tested from the inside out: a submenu that holds nothing but empty submenus is empty
            // itself and goes too.
            if (shows_something(child.get())) {
                g_menu_append_submenu(section.get(), (*nested)->title.c_str(), G_MENU_MODEL(child.get()));
            }
        }
    }
    // No separator follows the last items, so their section is still open.
    flush();
    return menu;
}

}  // namespace

// Reads the text part by part: a part that ends at a "+" must be a modifier, and the last part is
// the key. "CmdOrCtrl+Shift+F5" gives Primary, Shift and F5 in that order. Modifier names may be
// in upper or lower case.
std::string gtk_accelerator(const std::string& accelerator) {
    static const std::map<std::string, std::string> modifiers = {
        {"cmdorctrl", "<Primary>"}, {"commandorcontrol", "<Primary>"},
        {"ctrl", "<Control>"},      {"control", "<Control>"},
        {"cmd", "<Primary>"},       {"command", "<Primary>"},
        {"shift", "<Shift>"},       {"alt", "<Alt>"},
        {"option", "<Alt>"},        {"super", "<Super>"},
    };
    static const std::map<std::string, std::string> keys = {
        {",", "comma"}, {".", "period"},  {"/", "slash"},     {";", "semicolon"}, {"=", "equal"},
        {"-", "minus"}, {"plus", "plus"}, {"space", "space"}, {"tab", "Tab"},     {"enter", "Return"},
    };
    std::string out;
    std::size_t start = 0;
    for (;;) {
        // A "+" right after a separator is the key itself ("Ctrl++").
        std::size_t plus = accelerator.find('+', start + 1);
        std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        std::string lowered = part;
        for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (plus == std::string::npos) {
            if (auto key = keys.find(lowered); key != keys.end()) return out + key->second;
            // Letters go out in lower case, so "Ctrl+S" asks for s; Shift counts only when it is
            // named.
            if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) return out + lowered;
            // A lone F was taken as a letter above, so this takes names such as f11, which becomes
            // F11.
            if (part.size() >= 2 && (part[0] == 'F' || part[0] == 'f')) return out + "F" + part.substr(1);
            return "";
        }
        auto modifier = modifiers.find(lowered);
        // One unknown modifier voids the whole text, since the key without it would be a different
        // shortcut.
        if (modifier == modifiers.end()) return "";
        out += modifier->second;
        start = plus + 1;
    }
}

Ref<GMenuModel> install_menu(GtkApplication* application, const Menu& menu,
                             std::function<void(const std::string&)> on_item, StandardActions standard) {
    auto context = std::make_shared<Context>();
    context->on_item = std::move(on_item);
    context->standard = std::move(standard);
    // The application submenu's title is the product name.
    for (const auto& entry : menu.items) {
        // The name has to be known before build_submenu() puts it into labels; without a submenu
        // it stays empty.
        if (const auto* first = std::get_if<std::shared_ptr<Submenu>>(&entry)) {
            context->product_name = (*first)->title;
            break;
        }
    }
    // Registered whether or not the menu holds the item, so a key such as F11 works without an
    // entry.
    for (const auto& [item, known] : standard_actions()) {
        add_action(application, known.action, new ActionData{context, "", item}, true);
        set_accelerators(application, known.action, known.accelerators);
    }
    auto bar = Ref<GMenu>::adopt(g_menu_new());
    for (const auto& entry : menu.items) {
        const auto* submenu = std::get_if<std::shared_ptr<Submenu>>(&entry);
        if (submenu == nullptr) continue;
        auto child = build_submenu(application, **submenu, context);
        if (shows_something(child.get())) {
            g_menu_append_submenu(bar.get(), (*submenu)->title.c_str(), G_MENU_MODEL(child.get()));
        }
    }
    // bar gives up its reference on return, so the answer takes one of its own.
    return Ref<GMenuModel>::retain(G_MENU_MODEL(bar.get()));
}

}  // namespace quorvane::platform::gtk
