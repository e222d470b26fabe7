#include "gtk_navigation.hpp"

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "gtk_callbacks.hpp"
#include "gtk_page_support.hpp"
#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* state_key = "quorvane-navigation";
constexpr const char* open_handler = "quorvaneOpen";
constexpr const char* open_request_event = "quorvane:open-request";
// How many announced addresses are kept, and for how long: the request
// follows its announcement at once.
constexpr std::size_t remembered_announcements = 8;
constexpr std::chrono::seconds announcement_life{10};
// How many navigations are remembered for telling who started a response
// that becomes a download.
constexpr std::size_t remembered_navigations = 32;

struct Navigation {
    std::string label;
    const AppSetup* setup = nullptr;
    WebKitWebView* webview = nullptr;  // the webview this state belongs to
    // Addresses the top frame lately announced it opens.
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> announced;

    void announce(std::string address) {
        announced.emplace_back(std::move(address), std::chrono::steady_clock::now());
        // A ninth address pushes out the oldest, so a page cannot make the list grow without end.
        if (announced.size() > remembered_announcements) announced.pop_front();
    }

    // An announcement is good for one request: it is erased when taken. The addresses must match
    // character for character, which is why the script sends resolved ones.
    bool take_announced(const std::string& address) {
        const auto now = std::chrono::steady_clock::now();
        // Exactly ten seconds old still counts; older ones go before the search, so they cannot
        // match.
        std::erase_if(announced, [now](const auto& entry) { return now - entry.second > announcement_life; });
        for (auto entry = announced.begin(); entry != announced.end(); ++entry) {
            if (entry->first != address) continue;
            announced.erase(entry);
            return true;
        }
        return false;
    }

    // Navigations lately decided, by address: whether the committed document
    // started them itself (an address of its own origin, or one it announced;
    // a redirect is its chain's). The last started one's answer is
    // `last_own`.
    std::deque<std::pair<std::string, bool>> navigations;
    bool last_own = false;

    void remember_navigation(const std::string& address, bool redirect, bool was_announced) {
        const auto from = origin_of(address);
        const bool own = redirect ? last_own : was_announced || (from && from == origin_of(committed_address(webview)));
        if (!redirect) last_own = own;
        std::erase_if(navigations, [&address](const auto& seen) { return seen.first == address; });
        navigations.emplace_back(address, own);
        if (navigations.size() > remembered_navigations) navigations.pop_front();
    }

    // Decided for the document the top frame committed.
    bool page_may(PageAction action, const std::string& target) const {
        if (!setup->page_may) return false;
        return setup->page_may(PageActionRequest{action, label, committed_address(webview), target});
    }
};

// The page's world, top frame: link clicks (before the page's own handlers
// can stop them) and window.open calls are announced with their address.
std::string announcer_script() {
    // composedPath() finds a link inside an open shadow root, where event.target names just the
    // host. Both ways of announcing give an absolute address, the form in which WebKit later
    // reports the request, and the page's call still reaches the real window.open with its own
    // arguments.
    return std::string(R"JS((() => {
  const announce = (address) => {
    window.dispatchEvent(new CustomEvent(")JS") +
           open_request_event + R"JS(", { detail: String(address) }));
  };
  const announceLink = (event) => {
    const path = typeof event.composedPath === "function" ? event.composedPath() : [event.target];
    for (const node of path) {
      if (node instanceof Element && node.matches("a[href], area[href]")) {
        announce(node.href);
        return;
      }
    }
  };
  // Before the page's own handlers, which may stop the event.
  window.addEventListener("click", announceLink, true);
  window.addEventListener("auxclick", announceLink, true);
  const open = window.open;
  if (typeof open !== "function") return;
  window.open = function (url, ...rest) {
    if (url !== undefined && String(url) !== "") {
      try {
        announce(new URL(String(url), document.baseURI).href);
      } catch (error) {
        // not an address: window.open itself says so
      }
    }
    return open.call(window, url, ...rest);
  };
})();)JS";
}

// Only the committed document's announcements count: one that is leaving
// announces nothing for the page that follows it.
void on_announced(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    guarded("following a link", [&] {
        auto* state = static_cast<Navigation*>(data);
        if (auto address = announced_text(state->webview, result)) state->announce(std::move(*address));
    });
}

// A new window the page asked for: the browser gets the address if the top
// frame asked and the core agrees; the shell opens no window of its own.
void new_window_asked(Navigation& state, const std::string& target) {
    // The announcement is used up even if page_may() then refuses, so a later request cannot make
    // use of it.
    if (!state.take_announced(target)) {
        write_line("new window for " + target + " refused: a frame inside the page asked for it");
    } else if (state.page_may(PageAction::OpenWindow, target)) {
        open_in_browser(target);
    }
}

// window.open asks for the new webview without a policy decision first.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    guarded("deciding on a new window", [&] {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        new_window_asked(*static_cast<Navigation*>(data),
                         text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr));
    });
    return nullptr;
}

// New windows and the top frame's link clicks; everything else is left to
// the web policy's handler (FALSE).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto refuse = [decision] {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    };
    using Answer = std::optional<gboolean>;
    const Answer answer = guarded("deciding where a link goes", Answer(), [&]() -> Answer {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* state = static_cast<Navigation*>(data);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string target =
            text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            new_window_asked(*state, target);
            return refuse();
        }
        const bool redirect = webkit_navigation_action_is_redirect(action);
        const bool announced = !redirect && state->take_announced(target);
        state->remember_navigation(target, redirect, announced);
        const bool link_click =
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_is_user_gesture(action) && !redirect;
        if (link_click && announced && state->page_may(PageAction::LeaveForLink, target)) {
            open_in_browser(target);
            return refuse();
        }
        return FALSE;
    });
    return answer ? *answer : refuse();
}

// These items need a new webview, and on_create() gives none.
bool does_nothing_here(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return true;
        default:
            return false;
    }
}

bool is_download(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return true;
        default:
            return false;
    }
}

// The address a download item of the menu would fetch.
std::string download_address(WebKitHitTestResult* hit, WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return text_or_empty(webkit_hit_test_result_get_link_uri(hit));
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return text_or_empty(webkit_hit_test_result_get_image_uri(hit));
        // Video and audio share the media address; the caller asks is_download() first, so nothing
        // else gets here.
        default:
            return text_or_empty(webkit_hit_test_result_get_media_uri(hit));
    }
}

// Keeps a separator only between two items: separator, A, separator, separator, B, separator
// becomes A, separator, B. pending is a separator that still waits for an item after it.
void drop_stray_separators(WebKitContextMenu* menu) {
    bool after_item = false;
    WebKitContextMenuItem* pending = nullptr;
    std::vector<WebKitContextMenuItem*> stray;
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        if (!webkit_context_menu_item_is_separator(item)) {
            after_item = true;
            pending = nullptr;
            continue;
        }
        if (!after_item || pending != nullptr) {
            stray.push_back(item);
        } else {
            pending = item;
        }
    }
    if (pending != nullptr) stray.push_back(pending);
    for (auto* item : stray) webkit_context_menu_remove(menu, item);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
    // FALSE shows the menu as it stands, also after an exception; TRUE would suppress it.
    return guarded("building the context menu", gboolean(FALSE), [&]() -> gboolean {
        auto* state = static_cast<Navigation*>(data);
        const std::string page = committed_address(state->webview);
        const auto page_origin = origin_of(page);
        // Downloads go on only when the top page (or a frame of its origin)
        // started them and the page may save files; one of another origin,
        // or from a page the policy refuses, would be cancelled.
        const bool page_admitted = state->page_may(PageAction::OpenInBrowser, page);
        // Gathered first and removed after the walk, since a removal changes the list being
        // walked.
        std::vector<WebKitContextMenuItem*> useless;
        for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
            const auto action = webkit_context_menu_item_get_stock_action(item);
            if (does_nothing_here(action)) {
                useless.push_back(item);
            } else if (is_download(action)) {
                const auto from = origin_of(download_address(hit, action));
                // from is tested on its own because two empty origins compare equal, and an
                // address without an origin would pass on a page without one.
                if (!page_admitted || !from || from != page_origin) useless.push_back(item);
            }
        }
        for (auto* item : useless) webkit_context_menu_remove(menu, item);

        if (webkit_hit_test_result_context_is_link(hit)) {
            const std::string link = text_or_empty(webkit_hit_test_result_get_link_uri(hit));
            if (state->page_may(PageAction::OpenInBrowser, link)) {
                auto action = Ref<GSimpleAction>::adopt(g_simple_action_new("open-link-in-browser", nullptr));
                // The menu outlives this call, so the action gets its own copy of the address,
                // deleted with the signal's closure.
                g_signal_connect_data(
                    action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer address) {
                        guarded("opening a link in the browser",
                                [address] { open_in_browser(*static_cast<std::string*>(address)); });
                    }),
                    new std::string(link),
                    +[](gpointer address, GClosure*) { delete static_cast<std::string*>(address); }, GConnectFlags(0));
                webkit_context_menu_prepend(menu, webkit_context_menu_item_new_from_gaction(
                                                      G_ACTION(action.get()), "Open Link in Browser", nullptr));
            }
        }
        // Comes last: removed items may leave separators at the edges, and the new first item
        // gives a separator after it a reason to stay.
        drop_stray_separators(menu);
        return FALSE;
    });
}

}  // namespace

// Does not judge the address; the callers here ask page_may() first. The launch goes on after the
// return, so a failure shows up as a written line alone.
void open_in_browser(const std::string& address) {
    GdkDisplay* display = gdk_display_get_default();
    auto context =
        display ? Ref<GAppLaunchContext>::adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)))
                : Ref<GAppLaunchContext>();
    g_app_info_launch_default_for_uri_async(
        address.c_str(), context.get(), nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            // Taken first, so the copy is freed on each way out.
            std::unique_ptr<std::string> opened(static_cast<std::string*>(data));
            guarded("opening a link in the browser", [&] {
                OwnedError error;
                if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
                    write_line("opening " + *opened +
                               " in the browser failed: " + error.message("no application for it"));
                }
            });
        },
        new std::string(address));
}

bool started_by_committed_document(WebKitWebView* webview, const std::string& address) {
    const auto* state =
        webview ? static_cast<const Navigation*>(g_object_get_data(G_OBJECT(webview), state_key)) : nullptr;
    if (state == nullptr) return false;
    for (auto seen = state->navigations.rbegin(); seen != state->navigations.rend(); ++seen) {
        if (seen->first == address) return seen->second;
    }
    return false;
}

void install_navigation(WebKitWebView* webview, const std::string& label, const AppSetup& setup) {
    auto* state = new Navigation{label, &setup, webview, {}, {}, false};
    g_object_set_data_full(
        G_OBJECT(webview), state_key, state, +[](gpointer p) { delete static_cast<Navigation*>(p); });

    // The webview holds the manager, and the state lives as long as the webview.
    add_top_frame_announcements(webkit_web_view_get_user_content_manager(webview), announcer_script(),
                                open_request_event, open_handler, G_CALLBACK(on_announced), state);

    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(webview, "context-menu", G_CALLBACK(on_context_menu), state);
    g_signal_connect(webview, "create", G_CALLBACK(on_create), state);
}

}  // namespace quorvane::platform::gtk
