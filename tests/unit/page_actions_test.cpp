// What pages may do outside the bridge, as the core answers the backend:
// printing, full screen, file choosers, navigation, new windows and downloads.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "started_app.hpp"

namespace quorvane {
namespace {

using platform::DownloadSource;
using platform::PageAction;
using testing_support::start_app;

// Starts the app on a test backend, takes the page_may and on_download callbacks that the core
// gave that backend, and calls them directly. Each test runs a table of windows, page addresses
// and targets or sources against them. addresses_of derives the hosted and bare-domain addresses
// from the running configuration, so the tables don't depend on one domain. page_may returns its
// verdict at once; on_download gives its decision through a callback, which the tests read after
// draining the backend.
struct Addresses {
    std::string app;    // the hosted page
    std::string other;  // a page of another site
    std::string bare;   // the maker's bare domain
    std::string local = "quorvane://localhost/index.html";
};

Addresses addresses_of(const testing_support::StartedApp& started) {
    const std::string app = started.handle().config().windows.front().url;
    const std::string host = app.substr(8, app.find('/', 8) - 8);
    return {app, "https://elsewhere.example/", "https://" + host.substr(host.find('.') + 1) + "/"};
}

TEST(PageActions, PrintFullScreenAndFilesOnlyForAdmittedPagesInTheirWindows) {
    auto started = start_app();
    const auto page_may = started->backend.prepared()->page_may;
    ASSERT_TRUE(page_may);
    const Addresses at = addresses_of(*started);
    struct Case {
        std::string window;
        std::string url;
        bool admitted;
    };
    const Case cases[] = {
        {"main", at.app, true},    {"report", at.app, true},    {"main", at.other, false},   {"main", at.bare, false},
        {"main", at.local, false}, {"settings", at.app, false}, {"report", at.other, false}, {"main", "", false},
    };
    for (const auto& c : cases) {
        for (const PageAction action : {PageAction::Print, PageAction::FullScreen, PageAction::ChooseFiles}) {
            EXPECT_EQ(page_may({action, c.window, c.url, ""}), c.admitted)
                << c.window << " " << c.url << " action " << static_cast<int>(action);
        }
    }
}

TEST(PageActions, NavigationOnlyToWebAddressesAndLocalPagesFromLocalPages) {
    auto started = start_app();
    const auto page_may = started->backend.prepared()->page_may;
    const Addresses at = addresses_of(*started);
    struct Case {
        std::string from;
        std::string target;
        bool allowed;
    };
    const Case cases[] = {
        {at.app, at.other, true},
        {at.app, "http://elsewhere.example/", true},
        {at.app, "about:blank", true},
        {at.app, "data:text/html,x", true},
        {at.app, "blob:https://elsewhere.example/1234", true},
        {at.app, "HTTPS://elsewhere.example/", true},
        {at.app, "mailto:someone@example.com", false},
        {at.app, "file:///etc/passwd", false},
        {at.app, "quorvane://localhost/index.html", false},
        {at.other, "QUORVANE://localhost/", false},
        {at.app, "x-other-app://open", false},
        {at.app, "javascript:alert(1)", false},
        {at.app, "no scheme at all", false},
        {at.app, "", false},
        // The shell's own load of its placeholder, and moves between its pages.
        {"", "quorvane://localhost/", true},
        {"about:blank", "quorvane://localhost/", true},
        {at.local, "quorvane://localhost/other.html", true},
        {at.local, at.app, true},
        {at.local, "file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_may({PageAction::Navigate, "main", c.from, c.target}), c.allowed)
            << c.from << " -> " << c.target;
    }
}

// New windows and chosen links open in the user's browser, from admitted
// pages only and only for web and mail addresses; a link click leaves the
// window only for an address outside the app.
TEST(PageActions, BrowserOnlyFromAdmittedPagesAndLinksLeaveOnlyForOutside) {
    auto started = start_app();
    const auto page_may = started->backend.prepared()->page_may;
    const Addresses at = addresses_of(*started);
    struct Case {
        std::string window;
        std::string from;
        std::string target;
        bool browser;  // OpenWindow and OpenInBrowser
        bool leaves;   // LeaveForLink
    };
    // The bare domain counts as outside the app, so a link to it leaves the window. The app's own
    // address stays inside even with its scheme in capitals, though the page may still open it in
    // the browser on purpose. Mail addresses are accepted here, while plain navigation refuses
    // them.
    const Case cases[] = {
        {"main", at.app, at.other, true, true},
        {"main", at.app, "http://elsewhere.example/", true, true},
        {"main", at.app, "mailto:someone@example.com", true, true},
        {"main", at.app, at.bare, true, true},
        {"main", at.app, at.app, true, false},
        {"main", at.app, "HTTPS://" + at.app.substr(8), true, false},
        {"report", at.app, at.other, true, true},
        {"main", at.app, "file:///etc/passwd", false, false},
        {"main", at.app, "javascript:alert(1)", false, false},
        {"main", at.app, "x-other-app://open", false, false},
        {"main", at.app, "quorvane://localhost/index.html", false, false},
        {"main", at.app, "", false, false},
        {"main", at.other, at.other, false, false},
        {"main", at.other, at.bare, false, false},
        {"main", at.local, at.other, false, false},
        {"main", "about:blank", at.app, false, false},
        {"settings", at.app, at.other, false, false},
    };
    for (const auto& c : cases) {
        const std::string label = c.window + " " + c.from + " -> " + c.target;
        EXPECT_EQ(page_may({PageAction::OpenWindow, c.window, c.from, c.target}), c.browser) << label;
        EXPECT_EQ(page_may({PageAction::OpenInBrowser, c.window, c.from, c.target}), c.browser) << label;
        // In each row where a link may leave the window the browser may open it too, so a click is
        // never taken away from the window and then dropped.
        EXPECT_EQ(page_may({PageAction::LeaveForLink, c.window, c.from, c.target}), c.leaves) << label;
    }
}

// One download handed to the core; the decision it made, once made.
struct Decided {
    // Needed beside `path`, which is empty both before a decision and after a cancelled one; the
    // count also shows a callback that ran twice.
    int calls = 0;
    std::optional<std::string> path;
};

// The decision waits for the user: handing over the download leaves it open, and draining the
// backend brings the dialog's answer. A cancelled dialog and a dialog error both end as no path,
// which cancels the download.
TEST(Downloads, TopFrameOfAnAdmittedPageAsksWithTheSaveDialog) {
    auto started = start_app();
    const auto on_download = started->backend.prepared()->on_download;
    ASSERT_TRUE(on_download);
    const Addresses at = addresses_of(*started);
    struct Case {
        std::string what;
        platform::FileDialogAnswer answer;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"chosen", std::optional<std::string>("/chosen/place.csv"), "/chosen/place.csv"},
        {"cancelled", std::optional<std::string>(), std::nullopt},
        {"not a local file", std::unexpected(std::string("the chosen location is not a local file: x")), std::nullopt},
    };
    for (const auto& c : cases) {
        // Queued before the download is handed over, so the answer is there whenever the dialog
        // opens.
        started->backend.queue_file_dialog_answer(c.answer);
        // One app serves all rows and its dialog list keeps growing, so each row compares with the
        // count before it.
        const std::size_t dialogs = started->backend.file_dialogs().size();
        // The callback holds its own share, so the result stays valid however late the callback
        // runs.
        auto decided = std::make_shared<Decided>();
        // The suggested name uses a backslash, which must count as a folder separator here too:
        // "2024\report.csv" is offered as "report.csv".
        on_download({"report", at.app, DownloadSource::TopFrame, at.app + "files/2024/report.csv", "2024\\report.csv",
                     [decided](std::optional<std::string> path) {
                         ++decided->calls;
                         decided->path = std::move(path);
                     }});
        EXPECT_EQ(decided->calls, 0) << c.what << ": decided before the user answered";
        started->backend.drain();
        EXPECT_EQ(decided->calls, 1) << c.what;
        EXPECT_EQ(decided->path, c.path) << c.what;
        ASSERT_EQ(started->backend.file_dialogs().size(), dialogs + 1) << c.what;
        const auto dialog = started->backend.file_dialogs().back();
        EXPECT_EQ(dialog.kind, platform::FileDialogKind::Save);
        EXPECT_EQ(dialog.file_name, "report.csv");  // the folder part is dropped
        ASSERT_EQ(dialog.filters.size(), 1u);
        EXPECT_EQ(dialog.filters[0].name, "CSV");
    }
}

// Any one mismatch is enough to refuse. The hosted page in main is refused when the source is a
// subframe or unknown, and a top frame is refused on a foreign, bare or local address or in the
// settings window.
TEST(Downloads, EveryOtherDownloadIsCancelledWithoutADialog) {
    auto started = start_app();
    const auto on_download = started->backend.prepared()->on_download;
    const Addresses at = addresses_of(*started);
    struct Case {
        std::string window;
        std::string url;
        DownloadSource source;
    };
    const Case cases[] = {
        {"main", at.app, DownloadSource::Subframe},   {"main", at.app, DownloadSource::Unknown},
        {"main", at.other, DownloadSource::TopFrame}, {"main", at.bare, DownloadSource::TopFrame},
        {"main", at.local, DownloadSource::TopFrame}, {"settings", at.app, DownloadSource::TopFrame},
    };
    for (const auto& c : cases) {
        // Bait: if a dialog did open, this path would come back as the decision and fail the check
        // below.
        started->backend.queue_file_dialog_answer(std::optional<std::string>("/must/not/be/used"));
        auto decided = std::make_shared<Decided>();
        on_download({c.window, c.url, c.source, "https://elsewhere.example/x.txt", "x.txt",
                     [decided](std::optional<std::string> path) {
                         ++decided->calls;
                         decided->path = std::move(path);
                     }});
        started->backend.drain();
        // A refusal must still be reported, and just once, or the download would be left
        // undecided.
        EXPECT_EQ(decided->calls, 1) << c.window << " " << c.url;
        EXPECT_EQ(decided->path, std::nullopt) << c.window << " " << c.url;
    }
    EXPECT_TRUE(started->backend.file_dialogs().empty());
}

}  // namespace
}  // namespace quorvane
