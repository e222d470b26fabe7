/*
 * Puts an error page in place of a web page that failed to load and brings the page back when it
 * can. One Recovery object per webview is the user data of the signal handlers. WebKit's failure
 * signals end in failed(), which shows the error page and may set a timer; the timer, a returning
 * network and reload() lead to retry(). load_changed() tells the shell's page from others by a
 * flag that show() sets before asking for the load. The webview owns the object, which detaches
 * itself from the timer and the network monitor when it is deleted.
 */
#include "gtk_load_failure.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "gtk_callbacks.hpp"
#include "gtk_page_support.hpp"
#include "quorvane/platform/error_page.hpp"
#include "quorvane/platform/load_recovery.hpp"

namespace quorvane::platform::gtk {
namespace {

// install_load_recovery() stores the state under this key and recovery_of() finds it again. A
// second install on one webview would delete the state its first handlers still use.
constexpr const char* state_key = "quorvane-load-recovery";

bool web_address(const std::string& address) {
    return address.starts_with("https://") || address.starts_with("http://");
}

// Test builds let the error page try the bridge, so that the end-to-end
// tests can show from outside what it gets: its answer becomes part of the
// page's text.
std::string probe_script() {
#ifdef QUORVANE_FORCED_FAILURES
    // The race limits the wait to 15 seconds, so the page gets its line even when the call stays
    // without an answer.
    return R"JS((async () => {
  const show = (text) => {
    const line = document.createElement("p");
    line.id = "bridge-probe";
    line.textContent = "bridge probe: " + text;
    document.querySelector("main").append(line);
  };
  if (typeof window.quorvaneInvoke !== "function") return show("no call function");
  const silence = new Promise((resolve) => setTimeout(() => resolve("no answer"), 15000));
  try {
    const answer = await Promise.race([
      window.quorvaneInvoke("save_text_file", { suggestedName: "probe.txt", contents: "probe" }).then(
        (value) => "answered " + JSON.stringify(value)),
      silence]);
    show(answer);
  } catch (error) {
    show("refused: " + String(error));
  }
})();)JS";
#else
    return {};
#endif
}

ErrorPage error_page(std::string reason, std::string hint, std::string button, std::string address) {
    ErrorPage page;
    page.reason = std::move(reason);
    page.hint = std::move(hint);
    page.button = std::move(button);
    page.address = std::move(address);
    return page;
}

// What the shell keeps for one webview; it lives as long as the webview.
struct Recovery {
    // Not owned: the webview owns this object, and a reference back would keep both alive.
    WebKitWebView* webview = nullptr;
    std::string label;
    std::string product_name;
    std::function<Appearance()> appearance;

    // The page the error page stands for, and what it says.
    std::string failed_address;
    // Empty while the error page stands for repeated crashes, which keeps network_changed() from
    // loading that page again.
    std::optional<LoadFailure> failure;
    std::optional<ErrorPage> page;
    // Failures in a row of the address, for the wait before the next try.
    unsigned attempts = 0;
    guint retry_timer = 0;

    GNetworkMonitor* network = nullptr;
    gulong network_handler = 0;
    bool network_available = true;

    // The error page was asked for and its load has not started yet.
    bool error_page_asked = false;
    // The current load is the error page.
    bool on_error_page = false;
    // The current load has failed.
    bool load_failed = false;
    // The last network address the top frame showed.
    std::string last_address;
    CrashHistory crashes;

    Recovery() = default;
    Recovery(const Recovery&) = delete;
    Recovery& operator=(const Recovery&) = delete;
    // The monitor and the main loop outlive the webview and hold a raw pointer to this object, so
    // both must let go of it here. The webview's own handlers go with the webview.
    ~Recovery() {
        cancel_retry();
        if (network && network_handler) g_signal_handler_disconnect(network, network_handler);
    }

    void cancel_retry() {
        // The id is zeroed as it is handed over, so a second call does nothing; GLib complains
        // about removing a source that is gone.
        if (retry_timer != 0) g_source_remove(std::exchange(retry_timer, 0));
    }

    // Takes a copy, since process_ended() and follow_appearance() pass *page, which is overwritten
    // here. The appearance is asked for anew each time.
    void show(ErrorPage shown) {
        shown.product_name = product_name;
        shown.appearance = appearance ? appearance() : Appearance::Light;
        shown.extra_script = probe_script();
        page = shown;
        // Must be set before the load is asked for: the next WEBKIT_LOAD_STARTED reads it to
        // recognise this page.
        error_page_asked = true;
        webkit_web_view_load_html(webview, error_page_html(shown).c_str(), nullptr);
    }

    // failed_address stays set, so another failure of it counts as one more in a row and the wait
    // goes on from there.
    void retry() {
        cancel_retry();
        if (!failed_address.empty()) webkit_web_view_load_uri(webview, failed_address.c_str());
    }

    void schedule_retry() {
        cancel_retry();
        const auto wait = retry_delay(attempts);
        retry_timer = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
            +[](gpointer self) -> gboolean {
                guarded("trying a page again", [self] {
                    auto* recovery = static_cast<Recovery*>(self);
                    // The source ends through G_SOURCE_REMOVE. Its id is cleared first so that
                    // cancel_retry() inside retry() does not remove it as well.
                    recovery->retry_timer = 0;
                    recovery->retry();
                });
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void failed(const std::string& address, LoadFailure why, const std::string& detail) {
        load_failed = true;
        // Compared before failed_address is overwritten. Two failures of one address give attempts
        // 1 and 2; a failure of another address then starts again at 1.
        if (address != failed_address) attempts = 0;
        failed_address = address;
        failure = why;
        ++attempts;
        const bool again = retries_automatically(why);
        std::string line = "loading " + address + " in the window `" + label + "` failed: " + support_text(why);
        if (!detail.empty()) line += " (" + detail + ")";
        if (again) {
            line += "; trying again in " + std::to_string(retry_delay(attempts).count()) + " s";
        } else {
            line += "; not tried again on its own";
        }
        write_line(line);
        // The second hint speaks of trust, so a new kind of failure that is not retried needs a
        // text of its own.
        show(error_page(describe(why),
                        again ? "The app tries again on its own, or try now."
                              : "The app does not connect to a server it cannot trust.",
                        try_again_label, address));
        // The start of the error page leaves this timer running, because load_changed() cancels it
        // for other loads only.
        if (again) {
            schedule_retry();
        } else {
            cancel_retry();
        }
    }

    void network_changed(bool available) {
        // The signal can come while the network stays available. A change from false to true alone
        // counts, so true, true does nothing and false, true retries.
        const bool came_back = available && !network_available;
        network_available = available;
        if (came_back && on_error_page && failure && retries_automatically(*failure)) {
            write_line("the network is back: trying " + failed_address + " again in the window `" + label + "`");
            retry();
        }
    }

    void process_ended(WebKitWebProcessTerminationReason reason) {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        const PageEnd end =
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::OutOfMemory : PageEnd::Crashed;
        std::string line = "the web process of the window `" + label + "` ended: " + support_text(end);
        if (on_error_page && page) {
            // Only the shell's own page was lost: show it again.
            write_line(line + "; showing the error page again");
            show(*page);
            return;
        }
        // The webview's own address may belong to a load that has not committed, so the last page
        // shown comes first; the webview is asked when there was none.
        const std::string address =
            last_address.empty() ? text_or_empty(webkit_web_view_get_uri(webview)) : last_address;
        if (!web_address(address)) {
            write_line(line + "; nothing to reload");
            return;
        }
        if (crashes.reload_after(std::chrono::steady_clock::now())) {
            write_line(line + "; reloading " + address);
            webkit_web_view_load_uri(webview, address.c_str());
            return;
        }
        write_line(line + "; the third time within ten minutes, so the error page is shown instead of " + address);
        cancel_retry();
        failed_address = address;
        // Without a failure the returning network does not load the crashing page again;
        // failed_address still lets reload() do it.
        failure.reset();
        attempts = 0;
        show(error_page(describe(end), "", reload_label, address));
    }

    void load_changed(WebKitLoadEvent event) {
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                // Taken and cleared in one step, so the load that follows the error page counts as
                // an ordinary one.
                on_error_page = std::exchange(error_page_asked, false);
                load_failed = false;
                // Any other load takes the place of a retry still waiting.
                if (!on_error_page) cancel_retry();
                break;
            case WEBKIT_LOAD_COMMITTED:
                if (!on_error_page) {
                    const std::string address = text_or_empty(webkit_web_view_get_uri(webview));
                    if (web_address(address)) last_address = address;
                }
                break;
            case WEBKIT_LOAD_FINISHED:
                // WebKit reports a failed load as finished too, so without load_failed the failure
                // would be forgotten and attempts would not grow.
                if (!on_error_page && !load_failed) {
                    // A page is shown: the failure is over.
                    failure.reset();
                    page.reset();
                    attempts = 0;
                }
                break;
            case WEBKIT_LOAD_REDIRECTED:
                break;
        }
    }
};

Recovery* recovery_of(WebKitWebView* webview) {
    return webview ? static_cast<Recovery*>(g_object_get_data(G_OBJECT(webview), state_key)) : nullptr;
}

// Loads that end without a page of their own: cancelled (another load took
// over), stopped by a policy decision or turned into a download, or handled
// by a plug-in.
bool shows_no_error(const GError* error) {
    // A null error counts as nothing to show, which lets on_load_failed() read the error after
    // this test.
    return error == nullptr || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
           error->domain == WEBKIT_PLUGIN_ERROR;
}

// The domain is tested before the code, since codes are numbered per domain. A failed name lookup
// is HostNotFound while the network is available and NoNetwork otherwise; refused and timed out
// connections keep their kind either way.
LoadFailure classify(const GError* error, bool network_available) {
    if (error->domain == G_TLS_ERROR) return LoadFailure::CertificateNotTrusted;
    if (error->domain == G_RESOLVER_ERROR)
        return network_available ? LoadFailure::HostNotFound : LoadFailure::NoNetwork;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                return LoadFailure::ConnectionRefused;
            case G_IO_ERROR_TIMED_OUT:
                return LoadFailure::TimedOut;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_UNREACHABLE:
                return LoadFailure::NoNetwork;
            default:
                break;
        }
    }
    return network_available ? LoadFailure::Other : LoadFailure::NoNetwork;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    return guarded("showing a failed page load", gboolean(FALSE), [&]() -> gboolean {
        auto* recovery = static_cast<Recovery*>(data);
        // Set before the tests below, so that a cancelled load does not count as a page shown when
        // it finishes.
        recovery->load_failed = true;
        const std::string address = text_or_empty(uri);
        // FALSE leaves the failure to WebKit. A failure of the error page itself stops here, or it
        // would be answered with another error page.
        if (recovery->on_error_page || shows_no_error(error) || !web_address(address)) return FALSE;
        recovery->failed(address, classify(error, recovery->network_available), error->message);
        return TRUE;
    });
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                        gpointer data) {
    return guarded("showing a failed page load", gboolean(FALSE), [&]() -> gboolean {
        auto* recovery = static_cast<Recovery*>(data);
        recovery->load_failed = true;
        const std::string address = text_or_empty(uri);
        if (!web_address(address)) return FALSE;
        recovery->failed(address, LoadFailure::CertificateNotTrusted,
                         "certificate flags " + std::to_string(static_cast<unsigned>(errors)));
        // With TRUE WebKit does not go on to emit load-failed for the same load, which would count
        // the failure twice.
        return TRUE;
    });
}

}  // namespace

void install_load_recovery(WebKitWebView* webview, const std::string& label, const std::string& product_name,
                           std::function<Appearance()> appearance) {
    auto* recovery = new Recovery();
    recovery->webview = webview;
    recovery->label = label;
    recovery->product_name = product_name;
    recovery->appearance = std::move(appearance);
    recovery->network = g_network_monitor_get_default();
    if (recovery->network) {
        recovery->network_available = g_network_monitor_get_network_available(recovery->network);
        recovery->network_handler = g_signal_connect(
            recovery->network, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                guarded("following the network",
                        [&] { static_cast<Recovery*>(self)->network_changed(available != FALSE); });
            }),
            recovery);
    }
    g_object_set_data_full(
        G_OBJECT(webview), state_key, recovery, +[](gpointer p) { delete static_cast<Recovery*>(p); });

    // Handlers run in the order they were connected, so one connected later finds the flags of
    // load_shows_no_page() already up to date for the event.
    g_signal_connect(webview, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         guarded("following a page load", [&] { static_cast<Recovery*>(self)->load_changed(event); });
                     }),
                     recovery);
    g_signal_connect(webview, "load-failed", G_CALLBACK(on_load_failed), recovery);
    g_signal_connect(webview, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), recovery);
    g_signal_connect(webview, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         guarded("following the end of a web process",
                                 [&] { static_cast<Recovery*>(self)->process_ended(reason); });
                     }),
                     recovery);
}

bool load_shows_no_page(WebKitWebView* webview) {
    const Recovery* recovery = recovery_of(webview);
    return recovery != nullptr && (recovery->load_failed || recovery->on_error_page);
}

void reload(WebKitWebView* webview, bool bypass_cache) {
    Recovery* recovery = recovery_of(webview);
    // The error page's own address is none: the page to load again is the
    // one that failed.
    if (recovery != nullptr && recovery->on_error_page && !recovery->failed_address.empty()) {
        recovery->retry();
    } else if (bypass_cache) {
        webkit_web_view_reload_bypass_cache(webview);
    } else {
        webkit_web_view_reload(webview);
    }
}

void follow_appearance(WebKitWebView* webview) {
    Recovery* recovery = recovery_of(webview);
    if (recovery == nullptr || !recovery->on_error_page || !recovery->page) return;
    // The failure, its count and a waiting retry are untouched by this new showing.
    recovery->show(*recovery->page);
}

}  // namespace quorvane::platform::gtk
