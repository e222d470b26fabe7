// What a window does when its page cannot be shown: the plain words, the
// retry schedule, the crashes let pass, and the error page itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "quorvane/platform/error_page.hpp"
#include "quorvane/platform/load_recovery.hpp"

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;

// Checks what is decided when a page fails to load or ends: the wording, whether and when to try
// again, whether a crash still earns a reload, and the HTML shown instead. The functions are
// called with fixed values and made-up time points, so nothing here waits or opens a window.
// CrashHistory is the one piece with state: its answer depends on the crashes given to it earlier,
// so the order of those calls matters.
TEST(LoadRecovery, EachFailureHasItsWordsAndOnlyTheCertificateIsNotRetried) {
    struct Case {
        LoadFailure failure;
        std::string words;    // a piece of what the page says
        std::string support;  // what standard error says
        bool retried;
    };
    const Case cases[] = {
        {LoadFailure::NoNetwork, "not connected to a network", "no network", true},
        {LoadFailure::HostNotFound, "address could not be found", "host not found", true},
        {LoadFailure::ConnectionRefused, "refused the connection", "connection refused", true},
        {LoadFailure::CertificateNotTrusted, "certificate is not trusted", "TLS certificate not trusted", false},
        {LoadFailure::TimedOut, "took too long", "timed out", true},
        {LoadFailure::Other, "could not be loaded", "load failed", true},
    };
    for (const auto& c : cases) {
        // The user's sentence is searched for a piece and may be reworded around it; the support
        // text must match in full.
        EXPECT_NE(describe(c.failure).find(c.words), std::string::npos) << c.support;
        EXPECT_EQ(support_text(c.failure), c.support);
        EXPECT_EQ(retries_automatically(c.failure), c.retried) << c.support;
    }
    EXPECT_NE(describe(PageEnd::OutOfMemory).find("memory"), std::string::npos);
    EXPECT_EQ(support_text(PageEnd::OutOfMemory), "it exceeded its memory limit");
    EXPECT_EQ(support_text(PageEnd::Crashed), "it crashed");
}

TEST(LoadRecovery, RetriesWaitLongerEachTimeUpToAMinute) {
    // The index is the attempt number. Attempts 0 and 1 both wait 2 seconds, then the wait
    // doubles; after 32 it would be 64, which the cap cuts to 60.
    const std::chrono::seconds expected[] = {2s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
    for (unsigned attempt = 0; attempt < std::size(expected); ++attempt) {
        EXPECT_EQ(retry_delay(attempt), expected[attempt]) << "attempt " << attempt;
    }
    // Doubling a thousand times would overflow an integer, so the cap has to hold for large counts
    // too.
    EXPECT_EQ(retry_delay(1000), 60s);
}

TEST(LoadRecovery, TheThirdCrashWithinTenMinutesIsGivenUpOn) {
    // An hour past the clock's zero, so ten minutes before any crash here is still a positive
    // time.
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    CrashHistory history;
    EXPECT_TRUE(history.reload_after(start));
    EXPECT_TRUE(history.reload_after(start + 4min));
    // Crashes at 0, 4 and 9 minutes all fall within ten minutes, so the third gets no reload.
    EXPECT_FALSE(history.reload_after(start + 9min));
    // The first has aged out: two within the span again.
    CrashHistory spread;
    EXPECT_TRUE(spread.reload_after(start));
    EXPECT_TRUE(spread.reload_after(start + 6min));
    // The crash at 0 is now exactly ten minutes old and no longer counts, which leaves those at 6
    // and 10.
    EXPECT_TRUE(spread.reload_after(start + 10min));
    // Minutes 6, 10 and 11 make three within the span again.
    EXPECT_FALSE(spread.reload_after(start + 11min));
}

TEST(ErrorPage, ShowsTheWordsEscapedAndLinksOnlyWebAddresses) {
    ErrorPage page{.product_name = "Quorvane <Tessarine>",
                   .reason = describe(LoadFailure::ConnectionRefused),
                   .hint = "It tries again on its own.",
                   .button = try_again_label,
                   .address = "https://app.example/?a=1&b=\"2\"",
                   .appearance = Appearance::Dark,
                   .extra_script = {}};
    const std::string html = error_page_html(page);
    EXPECT_NE(html.find("<h1>Quorvane &lt;Tessarine&gt;</h1>"), std::string::npos);
    EXPECT_NE(html.find("refused the connection"), std::string::npos);
    // Inside the attribute a bare quotation mark would end the href early, so both it and the
    // ampersand must come out as entities.
    EXPECT_NE(html.find("href=\"https://app.example/?a=1&amp;b=&quot;2&quot;\">Try Again</a>"), std::string::npos);
    EXPECT_NE(html.find("content=\"dark\""), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);

    page.appearance = Appearance::Light;
    EXPECT_NE(error_page_html(page).find("content=\"light\""), std::string::npos);
    // For an address that is not a web address the page must hold no href at all, not merely a
    // harmless one.
    for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "", "data:text/html,x"}) {
        page.address = address;
        EXPECT_EQ(error_page_html(page).find("href="), std::string::npos) << address;
    }
}

}  // namespace
}  // namespace quorvane::platform
