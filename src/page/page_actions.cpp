#include "page/page_actions.hpp"

#include <cstdio>

#include "page/page_bridge.hpp"
#include "page/text_files.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

void write_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool granted(const AccessPolicy& policy, const std::string& command, const std::string& window,
             const std::string& url) {
    // A page's window and its webview share the label.
    return check_access(policy, CallSite{command, window, window, url, is_local_address(url)}).has_value();
}

bool granted_anything(const AccessPolicy& policy, const std::string& window, const std::string& url) {
    for (const auto& [command, entries] : policy.tables.grants) {
        if (granted(policy, command, window, url)) return true;
    }
    return false;
}

// The scheme of an address, lower-cased; empty when it has none.
std::string scheme_of(const std::string& address) {
    const std::size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = address.substr(0, colon);
    for (char& c : scheme) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !other) return {};
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return scheme;
}

bool may_navigate(const std::string& from, const std::string& target) {
    const std::string scheme = scheme_of(target);
    if (scheme == "https" || scheme == "http" || scheme == "about" || scheme == "data" || scheme == "blob") {
        return true;
    }
    // The shell's own pages: reached by the shell itself (a window that shows
    // nothing yet) or from another of them, never from a page on the network.
    if (scheme == platform::embedded_scheme) return from.empty() || from == "about:blank" || is_local_address(from);
    return false;
}

// The addresses the user's browser is handed: web pages and mail.
bool browser_address(const std::string& target) {
    const std::string scheme = scheme_of(target);
    return scheme == "https" || scheme == "http" || scheme == "mailto";
}

// What a page may have opened in the user's browser: it is a page the policy
// admits in its window (it holds some grant there), and the address is one a
// browser shows.
bool may_open_in_browser(const AccessPolicy& policy, const platform::PageActionRequest& request) {
    return browser_address(request.target) && granted_anything(policy, request.window, request.url);
}

}  // namespace

bool decide_page_action(const AccessPolicy& policy, const platform::PageActionRequest& request) {
    using platform::PageAction;
    switch (request.action) {
        case PageAction::Print:
            return granted(policy, "plugin:webview|print", request.window, request.url);
        case PageAction::FullScreen:
            return granted_anything(policy, request.window, request.url);
        case PageAction::ChooseFiles:
            // The page reads what the user picks, as open_text_file does.
            return granted(policy, "open_text_file", request.window, request.url);
        case PageAction::Navigate:
            if (may_navigate(request.url, request.target)) return true;
            write_line(concat("navigation to ", request.target, " refused: the shell opens only web pages"));
            return false;
        case PageAction::OpenWindow:
            if (may_open_in_browser(policy, request)) return true;
            if (!browser_address(request.target)) {
                write_line(concat("new window for ", request.target,
                                  " refused: only http, https and mailto addresses open in the browser"));
            } else {
                write_line(concat("new window for ", request.target, " refused: the page ", request.url,
                                  " in the window `", request.window, "` may not open the browser"));
            }
            return false;
        case PageAction::OpenInBrowser:
            return may_open_in_browser(policy, request);
        case PageAction::LeaveForLink:
            // Outside the app: an address the policy admits to nothing in
            // this window (the maker's own pages stay in it).
            return may_open_in_browser(policy, request) && !granted_anything(policy, request.window, request.target);
    }
    return false;
}

void on_download(const AppHandle& app, platform::DownloadRequest request) {
    auto cancel = [&request](const std::string& why) {
        write_line(concat("download of ", request.address, " cancelled: ", why));
        request.decide(std::nullopt);
    };
    switch (request.source) {
        case platform::DownloadSource::Subframe:
            return cancel("a frame inside the page started it");
        case platform::DownloadSource::Unknown:
            return cancel("the frame that started it is not known");
        case platform::DownloadSource::TopFrame:
            break;
    }
    if (!granted(app.config().access_policy, "save_text_file", request.window, request.url)) {
        return cancel(concat("the page ", request.url, " in the window `", request.window, "` may not save files"));
    }
    app.shell().show_file_dialog(
        save_dialog_for(request.suggested_name),
        [address = request.address, decide = std::move(request.decide)](platform::FileDialogAnswer answer) {
            if (!answer) {
                write_line(concat("download of ", address, " cancelled: ", answer.error()));
                decide(std::nullopt);
                return;
            }
            decide(std::move(*answer));
        });
}

}  // namespace quorvane
