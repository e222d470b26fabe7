#include "quorvane/platform/gtk/gtk_backend.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_activation.hpp"
#include "gtk_bridge.hpp"
#include "gtk_callbacks.hpp"
#include "gtk_colour_scheme.hpp"
#include "gtk_dialogs.hpp"
#include "gtk_document.hpp"
#include "gtk_find_bar.hpp"
#include "gtk_menu.hpp"
#include "gtk_message_dialog.hpp"
#include "gtk_notifications.hpp"
#include "gtk_page_files.hpp"
#include "gtk_page_support.hpp"
#include "gtk_progress_window.hpp"
#include "gtk_proxy_resolver.hpp"
#include "gtk_ref.hpp"
#include "gtk_sandbox.hpp"
#include "gtk_single_instance.hpp"
#include "gtk_spelling.hpp"
#include "gtk_web_context.hpp"
#include "gtk_web_policy.hpp"
#include "gtk_window_state.hpp"
#include "gtk_zoom.hpp"
#include "quorvane/platform/window_fit.hpp"

// Where links go, and the window's own page when its page cannot be shown.
#include "gtk_load_failure.hpp"
#include "gtk_navigation.hpp"

namespace quorvane::platform::gtk {
namespace {

template <typename T>
std::unexpected<std::string> failure(T&& text) {
    return std::unexpected(std::string(std::forward<T>(text)));
}

GdkRGBA to_rgba(Colour colour) {
    return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
}

// One native window and the webview it holds, both known by the window's
// label. The references keep them valid while the record exists.
struct Window {
    std::string label;
    Ref<GtkWindow> window;
    Ref<WebKitWebView> webview;
    GtkBox* content = nullptr;      // the window's child: the menu bar, the page, the find bar
    std::unique_ptr<FindBar> find;  // made when first asked for; goes before the webview it finds in

    // The find bar, packed below the page the first time it is asked for:
    // a window that is only read pays nothing for it.
    FindBar& find_bar() {
        if (!find) {
            find = std::make_unique<FindBar>(webview.get());
            gtk_box_pack_end(content, find->widget(), FALSE, FALSE, 0);
        }
        return *find;
    }
    Ref<GtkCssProvider> background;
    std::vector<WindowEventListener> listeners;
    bool load_failed = false;  // the current top-frame load has failed
};

class GtkShell final : public Backend {
public:
    Result<> prepare(const AppSetup& setup) override {
        setup_ = setup;
        // Whether the web process sandbox can start is found out beside the
        // steps below; the answer is needed before the web contexts.
        auto sandbox = SandboxProbe::start();
        // The application registers on the session bus before its loop
        // starts; the connection is made meanwhile, on GIO's own thread.
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer self) {
                // Held, so that the registration finds this connection: the
                // bus keeps only a weak reference to it. No bus: the
                // registration says so.
                static_cast<GtkShell*>(self)->bus_ = Ref<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
            },
            this);
        if (!gtk_init_check(nullptr, nullptr)) return failure("cannot open a display for the window shell");
        if (!make_application()) return failure("invalid application identifier " + setup.identifier);
        // The desktop integration installs the icon under the application's
        // identifier (hicolor), as the desktop entry names it.
        notifications_ = std::make_unique<Notifications>(setup.product_name, setup.identifier);
        memory_ = std::make_unique<WindowMemory>(setup.identifier);

        // Website data persists between runs in this application's own
        // store, made the user's alone before the engine writes to it.
        const auto folders = website_data_folders(setup.identifier);
        keep_website_data_private(folders);
        const auto confined = choose_sandbox(setup.product_name, sandbox);
        if (!confined) return failure(confined.error());
        auto contexts = WebContexts::make(setup_, folders, *confined);
        if (!contexts) return failure(contexts.error());
        contexts_ = std::move(*contexts);

        return {};
    }

    int run(std::function<void()> on_ready) override {
        on_ready_ = std::move(on_ready);
        if (auto ended = register_or_forward()) return *ended;
        const int status = g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
        if (memory_) memory_->flush();
        if (!restart_) return status;
        AfterLoop next = std::move(*restart_);
        restart_.reset();
        wind_down();
        // The new version takes the name as it starts.
        release_single_instance(G_APPLICATION(application_.get()));
        return next();
    }

    void post(Job job) override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                guarded("a posted job", [data] { (*static_cast<Job*>(data))(); });
                return G_SOURCE_REMOVE;
            },
            new Job(std::move(job)), +[](gpointer data) { delete static_cast<Job*>(data); });
    }

    Result<> create_window(const WindowSettings& settings) override {
        if (windows_.contains(settings.label)) {
            return failure("a window with the label `" + settings.label + "` already exists");
        }
        auto record = std::make_unique<Window>();
        record->label = settings.label;
        // The toplevel belongs to GTK until it is destroyed; the record keeps
        // a reference of its own.
        record->window = Ref<GtkWindow>::retain(GTK_WINDOW(gtk_application_window_new(application_.get())));
        // Messages are tied to this very webview: a later window that reuses
        // the label must not answer for this one's page.
        auto sender = std::make_shared<WebKitWebView*>(nullptr);
        auto content = make_bridge_content_manager(
            setup_.bridge_script,
            setup_.page_scripts ? setup_.page_scripts(settings.label) : std::vector<std::string>{},
            [this, label = settings.label, sender](std::string text, PageReply reply) {
                on_bridge_message(label, *sender, std::move(text), std::move(reply));
            });
        // A related view takes its web context from the view it is related to.
        WebKitWebContext* context = contexts_->for_window(settings.incognito);
        WebKitWebView* related = webview_to_share(settings.url, context);
        gpointer created = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  content.get(), nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  content.get(), nullptr);
        record->webview = Ref<WebKitWebView>::retain(WEBKIT_WEB_VIEW(created));
        *sender = record->webview.get();
        // First of the webview's load-changed handlers: the others see the
        // document that has just committed.
        track_committed_document(record->webview.get());
        const auto remembered = memory_ ? memory_->find(settings.label) : std::nullopt;
        apply_settings(*record, remembered ? as_remembered(settings, *remembered) : settings);
        if (remembered && remembered->maximized && !settings.fullscreen) gtk_window_maximize(record->window.get());
        if (remembered) webkit_web_view_set_zoom_level(record->webview.get(), remembered->zoom);
        if (memory_) memory_->follow(record->window.get(), settings.label);
        follow_zoom_wheel(record->webview.get(), [this, window = record->window.get(), label = settings.label](
                                                     double level) { remember_zoom(window, label, level); });
        install_navigation(record->webview.get(), settings.label, setup_);
        install_web_policy(record->webview.get(), settings.label, setup_);
        install_page_files(record->webview.get(), settings.label, setup_);
        check_spelling_on_first_edit(record->webview.get());
        install_load_recovery(record->webview.get(), settings.label, setup_.product_name,
                              [this] { return system_appearance(); });
        g_signal_connect(record->webview.get(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                             guarded("following a page load",
                                     [&] { static_cast<GtkShell*>(self)->on_load_changed(view, event); });
                         }),
                         this);
        g_signal_connect(
            record->webview.get(), "load-failed",
            G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer self) -> gboolean {
                guarded("following a failed page load", [&] { static_cast<GtkShell*>(self)->on_load_failed(view); });
                return FALSE;  // the shell's error page, or WebKit's
            }),
            this);

        // The page load starts before anything else the window needs: the web
        // process and the request are under way while the menu bar is built
        // and the window is shown. The settings and the policy above already
        // apply to it.
        webkit_web_view_load_uri(record->webview.get(), settings.url.c_str());

        GtkWindow* window = record->window.get();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(record->webview.get()), TRUE, TRUE, 0);
        record->content = GTK_BOX(box);
        if (menu_model_) add_menu_bar(GTK_BOX(box));
        gtk_container_add(GTK_CONTAINER(window), box);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                             guarded("closing a window",
                                     [&] { static_cast<GtkShell*>(self)->on_destroyed(GTK_WINDOW(widget)); });
                         }),
                         this);

        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
        gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
        if (settings.visible) {
            if (settings.focus)
                gtk_window_present(window);
            else
                gtk_widget_show(GTK_WIDGET(window));
        }
        windows_.emplace(settings.label, std::move(record));
        return {};
    }

    std::vector<std::string> window_labels() const override {
        std::vector<std::string> labels;
        for (const auto& [label, record] : windows_) labels.push_back(label);
        return labels;
    }

    Result<> close_window(const std::string& label) override {
        auto* record = find(label);
        if (record == nullptr) return failure(no_window(label));
        // GTK sends the close request from an idle callback; a window that
        // was never shown has no native window to ask, so it goes at once
        // (on a later turn too, as callers expect).
        if (gtk_widget_get_realized(GTK_WIDGET(record->window.get()))) {
            gtk_window_close(record->window.get());
        } else {
            post([window = record->window] { gtk_widget_destroy(GTK_WIDGET(window.get())); });
        }
        return {};
    }

    Result<std::string> current_url(const std::string& label) const override {
        const auto* record = find(label);
        if (record == nullptr) return failure(no_window(label));
        return shown_address(record->webview.get());
    }

    Result<> set_title(const std::string& label, const std::string& text) override {
        auto* record = find(label);
        if (record == nullptr) return failure(no_window(label));
        gtk_window_set_title(record->window.get(), text.c_str());
        return {};
    }

    Result<Appearance> appearance(const std::string& label) const override {
        if (find(label) == nullptr) return failure(no_window(label));
        return system_appearance();
    }

    Result<> set_window_background(const std::string& label, Colour colour) override {
        auto* record = find(label);
        if (record == nullptr) return failure(no_window(label));
        char css[128];
        std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.4f); }", colour.red, colour.green,
                      colour.blue, colour.alpha / 255.0);
        OwnedError error;
        if (!gtk_css_provider_load_from_data(record->background.get(), css, -1, error.out())) {
            return failure("could not style the window: " + error.message());
        }
        return {};
    }

    Result<> set_webview_background(const std::string& label, Colour colour) override {
        auto* record = find(label);
        if (record == nullptr) return failure(no_window(label));
        GdkRGBA rgba = to_rgba(colour);
        webkit_web_view_set_background_color(record->webview.get(), &rgba);
        return {};
    }

    Result<> evaluate_script(const std::string& label, const std::string& script) override {
        auto* record = find(label);
        if (record == nullptr) return failure(no_window(label));
        webkit_web_view_evaluate_javascript(record->webview.get(), script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        return {};
    }

    Result<> listen(const std::string& label, WindowEventListener listener) override {
        auto* record = find(label);
        if (record == nullptr) return failure(no_window(label));
        record->listeners.push_back(std::move(listener));
        return {};
    }

    Result<> print(const std::string& label) override {
        auto* record = find(label);
        if (record == nullptr) return failure(no_window(label));
        // The print dialog runs its own loop; start it after the caller's
        // handler has returned.
        post([webview = record->webview, window = record->window] {
            auto operation = Ref<WebKitPrintOperation>::adopt(webkit_print_operation_new(webview.get()));
            webkit_print_operation_run_dialog(operation.get(), window.get());
        });
        return {};
    }

    void show_file_dialog(const FileDialogRequest& request,
                          quorvane::UniqueFunction<void(FileDialogAnswer)> done) override {
        const Window* parent = request.parent ? find(*request.parent) : nullptr;
        run_file_dialog(request, parent ? parent->window.get() : nullptr, std::move(done));
    }

    void show_notification(const NotificationRequest& request, quorvane::UniqueFunction<void(Result<>)> done) override {
        notifications_->send(request, std::move(done));
    }

    Result<> present_window(const std::string& label) override {
        auto* record = find(label);
        if (record == nullptr) return failure(no_window(label));
        gtk_window_present(record->window.get());
        return {};
    }

    void show_message_dialog(const MessageDialogRequest& request,
                             quorvane::UniqueFunction<void(Result<bool>)> done) override {
        const Window* parent = request.parent ? find(*request.parent) : nullptr;
        run_message_dialog(request, parent ? parent->window.get() : nullptr, std::move(done));
    }

    ProxyResolver proxy_resolver() const override { return desktop_proxy_resolver(); }

    Result<> show_progress_window(const ProgressWindowRequest& request, std::function<void()> on_cancel) override {
        const Window* parent = request.parent ? find(*request.parent) : nullptr;
        return open_progress_window(request, parent ? parent->window.get() : nullptr, std::move(on_cancel));
    }

    Result<> update_progress_window(const std::string& label, const ProgressState& state) override {
        return set_progress(label, state);
    }

    Result<> close_progress_window(const std::string& label) override { return close_progress(label); }

    Result<> present_dialog(const std::string& label) override { return present_labelled_dialog(label); }

    Result<> restart(AfterLoop next) override {
        if (!activated_) return failure("the event loop is not running");
        if (restart_) return failure("a restart is already under way");
        // `run` calls it once the loop has ended.
        restart_.emplace(std::move(next));
        g_application_quit(G_APPLICATION(application_.get()));
        return {};
    }

private:
    void on_bridge_message(const std::string& label, WebKitWebView* sender, std::string text, PageReply reply) {
        auto* record = find(label);
        if (record == nullptr || record->webview.get() != sender || !setup_.on_page_message) {
            reply.reject("the calling window is closing");
            return;
        }
        // Decided for the document that sent it, if the top frame committed
        // that document; never for an address the webview is only going to.
        auto address = take_sender_address(record->webview.get(), text);
        setup_.on_page_message(PageMessage{label, std::move(address), std::move(text), std::move(reply)});
    }

    // A pixbuf over the raster's own bytes, which live as long as the process.
    static Ref<GdkPixbuf> pixbuf(const Icon& icon) {
        return Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
            icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
            static_cast<int>(icon.width * 4), nullptr, nullptr));
    }

    // Every window's icon: the whole list goes to the window manager
    // (_NET_WM_ICON), and GDK makes its one icon pixmap from the size nearest
    // a task bar's. A single full-size raster would be left out of that
    // property as too large and still be copied into the X server. The
    // windows already open take the list as their own: GTK passes a later
    // default on only to windows that had one when they were shown.
    void set_default_icons(const std::vector<Icon>& icons) {
        std::vector<Ref<GdkPixbuf>> pixbufs;
        GList* list = nullptr;
        for (const auto& icon : icons) {
            if (icon.rgba.empty()) continue;
            pixbufs.push_back(pixbuf(icon));
            list = g_list_append(list, pixbufs.back().get());
        }
        if (list != nullptr) {
            gtk_window_set_default_icon_list(list);
            for (const auto& [label, record] : windows_) gtk_window_set_icon_list(record->window.get(), list);
        }
        g_list_free(list);
    }

    static std::string no_window(const std::string& label) { return "no window with the label `" + label + "`"; }

    Window* find(const std::string& label) const {
        auto found = windows_.find(label);
        return found == windows_.end() ? nullptr : found->second.get();
    }

    Window* find(GtkWindow* window) const {
        for (const auto& [label, record] : windows_) {
            if (record->window.get() == window) return record.get();
        }
        return nullptr;
    }

    // The webview of an open window whose page has the origin of `url`, for
    // a new window on it to share that window's web process; none when no
    // window shows that origin. A window with a web process of its own ends
    // that process when it closes, and WebKitGTK, when a web process ends
    // while its view is being torn down, keeps that process's IPC connection
    // on some closes (a few in a hundred, more on a busy machine): a
    // "ReceiveQueue" thread and its eventfd in this process for good, whatever
    // order the window and the page are closed in (a program of plain GTK and
    // WebKit keeps them too). Sharing, closing such a window ends no process;
    // a report window shares the main window's.
    WebKitWebView* webview_to_share(const std::string& url, WebKitWebContext* context) const {
        const auto origin = origin_of(url);
        if (!origin) return nullptr;
        for (const auto& [label, record] : windows_) {
            // A shared process shares the store: never across incognito.
            if (webkit_web_view_get_context(record->webview.get()) != context) continue;
            if (origin_of(committed_address(record->webview.get())) == origin) return record->webview.get();
        }
        return nullptr;
    }

    Window* find(WebKitWebView* webview) const {
        for (const auto& [label, record] : windows_) {
            if (record->webview.get() == webview) return record.get();
        }
        return nullptr;
    }

    // The menu bar above the webview, first in the window's box. The bar
    // sits in a scroller that never shows a scroll bar, so a long menu bar
    // cannot raise the window's minimum width above the configured one: it
    // is clipped instead.
    void add_menu_bar(GtkBox* box) {
        GtkWidget* bar = gtk_menu_bar_new_from_model(menu_model_.get());
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
        gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_container_add(GTK_CONTAINER(scroller), bar);
        gtk_box_pack_start(box, scroller, FALSE, FALSE, 0);
        gtk_box_reorder_child(box, scroller, 0);
        gtk_widget_show_all(scroller);
    }

    // What neither the first frame nor the first page needs: the
    // application menu with its bar in every window, and the window icons
    // (the window manager's copy of them is large). Once, when a page has
    // first finished loading, or a while after the windows were shown when
    // none does: the main thread serves the page's load meanwhile.
    void finish_start() {
        if (start_finished_) return;
        start_finished_ = true;
        menu_model_ = install_menu(
            application_.get(), setup_.menu,
            [this](const std::string& id) {
                if (setup_.on_menu) setup_.on_menu(id);
            },
            StandardActions{[this](StandardItem item) { on_standard_item(item); }});
        if (menu_model_) {
            for (const auto& [label, record] : windows_) {
                add_menu_bar(GTK_BOX(gtk_bin_get_child(GTK_BIN(record->window.get()))));
            }
        }
        set_default_icons(setup_.window_icons.empty() ? std::vector<Icon>{setup_.default_icon} : setup_.window_icons);
    }

    void apply_settings(Window& record, const WindowSettings& settings) {
        GtkWindow* window = record.window.get();
        gtk_window_set_title(window, settings.title.c_str());
        fit_to_screen(window, settings);
        GdkGeometry hints{};
        int mask = 0;
        if (settings.min_width || settings.min_height) {
            hints.min_width = static_cast<int>(settings.min_width.value_or(0));
            hints.min_height = static_cast<int>(settings.min_height.value_or(0));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (settings.max_width || settings.max_height) {
            hints.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
            hints.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
            mask |= GDK_HINT_MAX_SIZE;
        }
        if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(mask));
        if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(window, settings.resizable);
        gtk_window_set_deletable(window, settings.closable);
        gtk_window_set_decorated(window, settings.decorations);
        gtk_window_set_accept_focus(window, settings.focusable);
        gtk_window_set_keep_above(window, settings.always_on_top);
        gtk_window_set_keep_below(window, settings.always_on_bottom);
        gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
        if (settings.visible_on_all_workspaces) gtk_window_stick(window);
        if (settings.maximized) gtk_window_maximize(window);
        if (settings.fullscreen) gtk_window_fullscreen(window);

        record.background = Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                       GTK_STYLE_PROVIDER(record.background.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        if (settings.background_color) {
            GdkRGBA rgba = to_rgba(*settings.background_color);
            webkit_web_view_set_background_color(record.webview.get(), &rgba);
        }

        WebKitSettings* web = webkit_web_view_get_settings(record.webview.get());
        webkit_settings_set_enable_developer_extras(web, settings.devtools.value_or(false));
        webkit_settings_set_enable_javascript(web, !settings.javascript_disabled);
        if (settings.user_agent) webkit_settings_set_user_agent(web, settings.user_agent->c_str());
    }

    // The configured size, no larger than the work area of the monitor the
    // window opens on, centred there unless it has a place of its own; once
    // shown, shrunk again by what the window manager's frame adds.
    static void fit_to_screen(GtkWindow* window, const WindowSettings& settings) {
        struct Wanted {
            int width, height, min_width, min_height;
            std::optional<ScreenRect> place;
        };
        auto* wanted = new Wanted{
            static_cast<int>(settings.width), static_cast<int>(settings.height),
            static_cast<int>(settings.min_width.value_or(0)), static_cast<int>(settings.min_height.value_or(0)),
            settings.x && settings.y
                ? std::optional<ScreenRect>(ScreenRect{static_cast<int>(*settings.x), static_cast<int>(*settings.y)})
                : std::nullopt};
        const ScreenRect area = work_area(gdk_display_get_default(), nullptr);
        const ScreenRect fitted =
            fit_window(wanted->width, wanted->height, wanted->min_width, wanted->min_height, area, wanted->place);
        gtk_window_set_default_size(window, fitted.width, fitted.height);
        if (area.width > 0 && !settings.center) gtk_window_move(window, fitted.x, fitted.y);
        if (settings.maximized || settings.fullscreen) return;
        g_signal_connect_data(
            window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                guarded("fitting a window to the screen", [&] {
                    const auto* want = static_cast<Wanted*>(data);
                    GdkWindow* shown = gtk_widget_get_window(widget);
                    if (shown == nullptr) return;
                    const ScreenRect screen = work_area(gdk_window_get_display(shown), shown);
                    GdkRectangle frame{};
                    gdk_window_get_frame_extents(shown, &frame);
                    int width = 0;
                    int height = 0;
                    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
                    const int frame_width = std::max(0, frame.width - width);
                    const int frame_height = std::max(0, frame.height - height);
                    if (screen.width <= 0 || (frame.width <= screen.width && frame.height <= screen.height)) return;
                    const ScreenRect refitted = fit_window(want->width, want->height, want->min_width, want->min_height,
                                                           screen, want->place, frame_width, frame_height);
                    gtk_window_resize(GTK_WINDOW(widget), refitted.width, refitted.height);
                    gtk_window_move(GTK_WINDOW(widget), refitted.x, refitted.y);
                });
                return FALSE;
            }),
            wanted, +[](gpointer data, GClosure*) { delete static_cast<Wanted*>(data); }, GConnectFlags(0));
    }

    // The configured window at its remembered size, and at its remembered
    // place when the whole window still lies within the work area of a
    // monitor there (screens change between launches).
    static WindowSettings as_remembered(WindowSettings settings, const RememberedWindow& remembered) {
        settings.width = remembered.width;
        settings.height = remembered.height;
        GdkDisplay* display = gdk_display_get_default();
        if (!remembered.x || !remembered.y || display == nullptr) return settings;
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, *remembered.x, *remembered.y);
        if (monitor == nullptr) return settings;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        const bool inside = *remembered.x >= area.x && *remembered.y >= area.y &&
                            *remembered.x + remembered.width <= area.x + area.width &&
                            *remembered.y + remembered.height <= area.y + area.height;
        if (inside) {
            settings.x = *remembered.x;
            settings.y = *remembered.y;
            settings.center = false;
        }
        return settings;
    }

    // The work area of the monitor `window` is on, or (before it is shown)
    // of the one under the pointer, the primary one, or the first.
    static ScreenRect work_area(GdkDisplay* display, GdkWindow* window) {
        if (display == nullptr) return {};
        GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
        if (monitor == nullptr) {
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            int x = 0;
            int y = 0;
            if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = pointer ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
        }
        if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor == nullptr) return {};
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        return ScreenRect{area.x, area.y, area.width, area.height};
    }

    // Before another version starts: the windows leave the screen now, not
    // when this process ends. Their records go first, so no listener hears
    // of it (the core's handlers have stopped with the loop).
    void wind_down() {
        std::vector<Ref<GtkWindow>> natives;
        for (auto& [label, record] : windows_) natives.push_back(record->window);
        windows_.clear();
        for (auto& window : natives) gtk_widget_destroy(GTK_WIDGET(window.get()));
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    }

    // A top-frame load that finished without failing is a loaded page.
    void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event) {
        Window* record = find(webview);
        if (record == nullptr) return;
        if (event == WEBKIT_LOAD_STARTED) record->load_failed = false;
        // After the load event's own work, at idle priority.
        if (event == WEBKIT_LOAD_FINISHED && !start_finished_) {
            g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, finish_start_callback, this, nullptr);
        }
        if (event != WEBKIT_LOAD_FINISHED || record->load_failed || load_shows_no_page(webview)) return;
        notify(record->listeners, {WindowEvent::Kind::PageLoaded});
    }

    void on_load_failed(WebKitWebView* webview) {
        if (Window* record = find(webview)) record->load_failed = true;
    }

    // Listeners may add windows or listeners; they are called from a copy.
    // One that throws does not keep the others from hearing the event.
    static void notify(std::vector<WindowEventListener> listeners, const WindowEvent& event) {
        for (const auto& listener : listeners) guarded("a window event listener", [&] { listener(event); });
    }

    // The window is gone: its label is free before its listeners hear it.
    void on_destroyed(GtkWindow* window) {
        auto* record = find(window);
        if (record == nullptr) return;
        if (memory_) memory_->save();
        auto listeners = std::move(record->listeners);
        windows_.erase(record->label);
        notify(std::move(listeners), {WindowEvent::Kind::Closed});
    }

    Appearance system_appearance() const {
        if (portal_scheme_ == 1u) return Appearance::Dark;
        if (portal_scheme_ == 2u) return Appearance::Light;
        GtkSettings* settings = gtk_settings_get_default();
        if (settings == nullptr) return Appearance::Light;
        gboolean prefer_dark = FALSE;
        gchar* theme = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
        std::string name = to_string(OwnedString(theme));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
        return dark ? Appearance::Dark : Appearance::Light;
    }

    void on_appearance_setting_changed() {
        const Appearance now = system_appearance();
        if (now == last_appearance_) return;
        last_appearance_ = now;
        for (const auto& [label, record] : windows_) follow_appearance(record->webview.get());
        // A listener may close or open windows: each window's listeners are
        // taken before any of them runs.
        std::vector<std::vector<WindowEventListener>> open;
        for (const auto& [label, record] : windows_) open.push_back(record->listeners);
        for (auto& listeners : open) notify(std::move(listeners), {WindowEvent::Kind::AppearanceChanged, now});
    }

    void on_startup() {
        // Desktops match windows to the desktop entry named for the
        // application identifier by the window class (X11; the entry's
        // StartupWMClass) and the application id (Wayland). Set here, once
        // the application has taken its program name and before any window
        // exists; the program name stays the executable's, which the
        // accessibility bus shows.
        gdk_set_program_class(setup_.identifier.c_str());
        name_windows_for_the_desktop(setup_.identifier);
        // The window starts from the theme's answer; the portal's, when it
        // comes and differs, arrives as an appearance change.
        last_appearance_ = system_appearance();
        colour_scheme_ = std::make_unique<PortalColourScheme>([this](std::optional<std::uint32_t> scheme) {
            portal_scheme_ = scheme;
            on_appearance_setting_changed();
        });
        GtkSettings* settings = gtk_settings_get_default();
        auto changed = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
            guarded("following the theme", [self] { static_cast<GtkShell*>(self)->on_appearance_setting_changed(); });
        });
        g_signal_connect(settings, "notify::gtk-theme-name", changed, this);
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", changed, this);
    }

    // The first activation starts the application; each later one comes
    // from another launch.
    void on_activate() {
        if (activated_) {
            if (setup_.on_launched_again) setup_.on_launched_again();
            return;
        }
        activated_ = true;
        if (on_ready_) on_ready_();
        g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, finish_start_at_the_latest_ms, finish_start_callback, this,
                           nullptr);
    }

    static gboolean finish_start_callback(gpointer self) {
        guarded("finishing the start", [self] { static_cast<GtkShell*>(self)->finish_start(); });
        return G_SOURCE_REMOVE;
    }

    bool make_application() {
        application_ =
            Ref<GtkApplication>::adopt(gtk_application_new(setup_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
        if (!application_) return false;
        g_signal_connect(application_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                             guarded("starting the application",
                                     [self] { static_cast<GtkShell*>(self)->on_startup(); });
                         }),
                         this);
        g_signal_connect(application_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                             guarded("activating the application",
                                     [self] { static_cast<GtkShell*>(self)->on_activate(); });
                         }),
                         this);
        return true;
    }

    // Before the loop: becomes the one instance, or hands this launch to the
    // running one and answers this process's exit status. A name whose owner
    // is on its way out (a shell that was just ended) is asked for again.
    std::optional<int> register_or_forward() {
        constexpr int attempts = 10;
        for (int attempt = 1;; ++attempt) {
            switch (register_single_instance(G_APPLICATION(application_.get()))) {
                case Registration::Primary:
                    return std::nullopt;
                case Registration::Forwarded:
                    return 0;
                case Registration::Failed:
                    return 1;
                case Registration::OwnerGone:
                    break;
            }
            if (attempt == attempts || !make_application()) {
                std::fprintf(stderr,
                             "could not register the application on the session bus: its name stayed"
                             " taken by a process that did not answer\n");
                return 1;
            }
            g_usleep(100 * 1000);
        }
    }

    Window* active() const {
        GtkWindow* window = gtk_application_get_active_window(application_.get());
        return window ? find(window) : nullptr;
    }

    void remember_zoom(GtkWindow* window, const std::string& label, double level) {
        if (memory_) memory_->zoomed(window, label, level);
    }

    void on_standard_item(StandardItem item) {
        Window* window = active();
        GtkWindow* native = window ? window->window.get() : nullptr;
        auto edit = [window](const char* command) {
            if (window) webkit_web_view_execute_editing_command(window->webview.get(), command);
        };
        auto zoom = [this, window](ZoomStep step) {
            if (window) remember_zoom(window->window.get(), window->label, step_zoom(window->webview.get(), step));
        };
        switch (item) {
            case StandardItem::About:
                show_about();
                break;
            case StandardItem::Quit:
                g_application_quit(G_APPLICATION(application_.get()));
                break;
            case StandardItem::CloseWindow:
                if (native) gtk_window_close(native);
                break;
            case StandardItem::Undo:
                edit(WEBKIT_EDITING_COMMAND_UNDO);
                break;
            case StandardItem::Redo:
                edit(WEBKIT_EDITING_COMMAND_REDO);
                break;
            case StandardItem::Cut:
                edit(WEBKIT_EDITING_COMMAND_CUT);
                break;
            case StandardItem::Copy:
                edit(WEBKIT_EDITING_COMMAND_COPY);
                break;
            case StandardItem::Paste:
                edit(WEBKIT_EDITING_COMMAND_PASTE);
                break;
            case StandardItem::SelectAll:
                edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
                break;
            case StandardItem::Minimize:
                if (native) gtk_window_iconify(native);
                break;
            case StandardItem::Zoom:
                if (native) {
                    if (gtk_window_is_maximized(native))
                        gtk_window_unmaximize(native);
                    else
                        gtk_window_maximize(native);
                }
                break;
            case StandardItem::ToggleFullScreen:
                if (native) {
                    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(native));
                    const bool full = shown && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_FULLSCREEN);
                    if (full)
                        gtk_window_unfullscreen(native);
                    else
                        gtk_window_fullscreen(native);
                }
                break;
            case StandardItem::Reload:
            case StandardItem::ForceReload:
                if (window) reload(window->webview.get(), item == StandardItem::ForceReload);
                break;
            case StandardItem::ZoomIn:
                zoom(ZoomStep::In);
                break;
            case StandardItem::ZoomOut:
                zoom(ZoomStep::Out);
                break;
            case StandardItem::ActualSize:
                zoom(ZoomStep::ActualSize);
                break;
            case StandardItem::Find:
                if (window) window->find_bar().open();
                break;
            case StandardItem::FindNext:
                if (window) window->find_bar().next();
                break;
            case StandardItem::FindPrevious:
                if (window) window->find_bar().previous();
                break;
            case StandardItem::Services:
            case StandardItem::Hide:
            case StandardItem::HideOthers:
            case StandardItem::ShowAll:
                break;
        }
    }

    // Without a logo of its own the dialog shows the largest window icon;
    // it gets the full-size artwork scaled to a logo's size instead.
    void set_about_logo(GtkAboutDialog* panel) const {
        constexpr int logo_size = 128;
        const Icon& artwork = setup_.default_icon;
        if (artwork.rgba.empty() || artwork.width == 0 || artwork.height == 0) return;
        const int width = static_cast<int>(artwork.width);
        const int height = static_cast<int>(artwork.height);
        const int longest = std::max(width, height);
        if (longest <= logo_size) {
            gtk_about_dialog_set_logo(panel, pixbuf(artwork).get());
            return;
        }
        auto logo = Ref<GdkPixbuf>::adopt(
            gdk_pixbuf_scale_simple(pixbuf(artwork).get(), std::max(1, width * logo_size / longest),
                                    std::max(1, height * logo_size / longest), GDK_INTERP_BILINEAR));
        gtk_about_dialog_set_logo(panel, logo.get());
    }

    void show_about() {
        const AboutInfo* about = nullptr;
        for (const auto& entry : setup_.menu.items) {
            const auto* submenu = std::get_if<std::shared_ptr<Submenu>>(&entry);
            if (submenu == nullptr) continue;
            for (const auto& item : (*submenu)->items) {
                if (const auto* standard = std::get_if<Standard>(&item); standard && standard->about) {
                    about = &*standard->about;
                }
            }
        }
        GtkWidget* dialog = gtk_about_dialog_new();
        GtkAboutDialog* panel = GTK_ABOUT_DIALOG(dialog);
        gtk_about_dialog_set_program_name(panel, about ? about->name.c_str() : setup_.product_name.c_str());
        if (about) {
            gtk_about_dialog_set_version(panel, about->version.c_str());
            if (!about->copyright.empty()) gtk_about_dialog_set_copyright(panel, about->copyright.c_str());
            if (!about->credits.empty()) gtk_about_dialog_set_comments(panel, about->credits.c_str());
        }
        set_about_logo(panel);
        if (Window* window = active()) gtk_window_set_transient_for(GTK_WINDOW(dialog), window->window.get());
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
    }

    AppSetup setup_;
    Ref<GtkApplication> application_;
    std::unique_ptr<WebContexts> contexts_;
    Ref<GMenuModel> menu_model_;
    Ref<GDBusConnection> bus_;
    std::function<void()> on_ready_;
    std::optional<AfterLoop> restart_;
    // Outlives the windows, whose signals it follows.
    std::unique_ptr<WindowMemory> memory_;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    Appearance last_appearance_ = Appearance::Light;
    std::optional<std::uint32_t> portal_scheme_;
    std::unique_ptr<PortalColourScheme> colour_scheme_;
    std::unique_ptr<Notifications> notifications_;
    bool activated_ = false;
    bool start_finished_ = false;
    // When no page has finished loading by then, the menu and icons come
    // anyway.
    static constexpr guint finish_start_at_the_latest_ms = 2000;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkShell>(); }

}  // namespace quorvane::platform::gtk
