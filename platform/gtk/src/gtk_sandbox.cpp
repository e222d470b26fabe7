#include "gtk_sandbox.hpp"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include <gtk/gtk.h>

#include "gtk_ref.hpp"

namespace quorvane::platform::gtk {
namespace {

// Where Debian's WebKitGTK looks for the two programs (set when it was built).
constexpr const char* bubblewrap = "/usr/bin/bwrap";
constexpr const char* dbus_proxy = "/usr/bin/xdg-dbus-proxy";

// The first line of bubblewrap's complaint, without its "bwrap: " prefix.
std::string first_line(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    if (text.starts_with("bwrap: ")) text.remove_prefix(7);
    return text.empty() ? std::string("bubblewrap failed without saying why") : std::string(text);
}

void show_refusal(const std::string& product, const std::string& cause) {
    auto dialog = Ref<GtkWidget>::retain(gtk_message_dialog_new(
        nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s cannot start safely", product.c_str()));
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog.get()),
        "The sandbox that keeps web pages away from your files cannot start on this system: %s.\n\n"
        "To run %s without it, set %s=%s in the environment (for every user of this computer, in "
        "/etc/environment) and start %s again.",
        cause.c_str(), product.c_str(), sandbox_setting, sandbox_if_available, product.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog.get()), product.c_str());
    atk_object_set_name(gtk_widget_get_accessible(dialog.get()), product.c_str());
    gtk_button_set_use_underline(
        GTK_BUTTON(gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "Quit", GTK_RESPONSE_CLOSE)), FALSE);
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
    gtk_widget_destroy(dialog.get());
}

}  // namespace

SandboxProbe SandboxProbe::start() {
    SandboxProbe probe;
    if (access(bubblewrap, X_OK) != 0) {
        probe.cause_ = std::string(bubblewrap) + " is missing (the package bubblewrap)";
    } else if (access(dbus_proxy, X_OK) != 0) {
        probe.cause_ = std::string(dbus_proxy) + " is missing (the package xdg-dbus-proxy)";
    } else {
        // The namespaces WebKit asks for; a user who is not root gets a user
        // namespace too, which is what some systems refuse.
        const char* argv[] = {bubblewrap,
                              "--unshare-pid",
                              "--unshare-net",
                              "--unshare-uts",
                              "--unshare-ipc",
                              "--die-with-parent",
                              "--ro-bind",
                              "/",
                              "/",
                              "true",
                              nullptr};
        OwnedError error;
        probe.process_ = Ref<GSubprocess>::adopt(g_subprocess_newv(
            argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE), error.out()));
        if (!probe.process_) {
            probe.cause_ = "could not run " + std::string(bubblewrap) + ": " + error.message("an unknown error");
        }
    }
    return probe;
}

std::optional<std::string> SandboxProbe::unavailable() {
    if (cause_ || !process_) return cause_;
    auto process = std::move(process_);
    gchar* errors = nullptr;
    OwnedError error;
    const bool waited = g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, nullptr, &errors, error.out());
    const OwnedString complaint(errors);
    if (!waited)
        cause_ = "could not run " + std::string(bubblewrap) + ": " + error.message("an unknown error");
    else if (!g_subprocess_get_successful(process.get()))
        cause_ = first_line(complaint ? complaint.get() : "");
    return cause_;
}

std::optional<std::string> wayland_socket_by_path() {
    const char* display = g_getenv("WAYLAND_DISPLAY");
    if (display == nullptr || !g_path_is_absolute(display)) return std::nullopt;
    return std::string(display);
}

Result<bool> choose_sandbox(const std::string& product, SandboxProbe& probe) {
    const auto cause = probe.unavailable();
    if (!cause) return true;
    const char* setting = g_getenv(sandbox_setting);
    if (setting && std::string_view(setting) == sandbox_if_available) {
        std::fprintf(stderr, "web sandbox: cannot start (%s); pages run unconfined, as %s=%s allows\n", cause->c_str(),
                     sandbox_setting, sandbox_if_available);
        std::fflush(stderr);
        return false;
    }
    show_refusal(product, *cause);
    return std::unexpected("the web sandbox cannot start: " + *cause + "; " + sandbox_setting + "=" +
                           sandbox_if_available + " runs pages without it");
}

}  // namespace quorvane::platform::gtk
