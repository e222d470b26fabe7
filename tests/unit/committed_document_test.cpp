// Which document a window committed: the pairing of the top frame's commits
// with its documents' announcements, whatever order they arrive in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/platform/committed_document.hpp"

namespace quorvane::platform {
namespace {

const std::string outside = "https://elsewhere.localhost/";
const std::string app = "https://tessarine.quorvane.localhost/?mode=app";
const std::string old_page = "0123456789abcdef0123456789abcdef";
const std::string new_page = "fedcba9876543210fedcba9876543210";

// One event the window sees, in arrival order.
struct Event {
    enum Kind { Commit, Announce } kind;
    std::string identity;  // Announce
    std::string address;
};

struct Case {
    const char* what;
    std::vector<Event> events;
    std::string current;  // the identity admitted at the end ("" for none)
    std::string address;  // the committed address at the end
};

TEST(CommittedDocument, PairsEachCommitWithItsOwnDocumentOnly) {
    const Case cases[] = {
        {"nothing committed yet", {}, "", ""},
        {"a document before any commit", {{Event::Announce, old_page, outside}}, "", ""},
        // A navigation under way (a redirect to the app seen) commits
        // nothing: the page that started it stays the one decided on.
        {"commit, then its document",
         {{Event::Commit, "", outside}, {Event::Announce, old_page, outside}},
         old_page,
         outside},
        {"committed, not yet announced", {{Event::Commit, "", outside}}, "", outside},
        // The new page commits; the old one's late messages and a repeat of
        // its announcement come after the commit, from its own process.
        {"the old document after the new commit",
         {{Event::Commit, "", outside},
          {Event::Announce, old_page, outside},
          {Event::Commit, "", app},
          {Event::Announce, old_page, outside}},
         "",
         app},
        {"the new document after its commit",
         {{Event::Commit, "", outside},
          {Event::Announce, old_page, outside},
          {Event::Commit, "", app},
          {Event::Announce, new_page, app}},
         new_page,
         app},
        {"a second announcement does not take over",
         {{Event::Commit, "", app}, {Event::Announce, new_page, app}, {Event::Announce, old_page, app}},
         new_page,
         app},
        {"an announcement before its commit",
         {{Event::Commit, "", outside},
          {Event::Announce, old_page, outside},
          {Event::Announce, new_page, app},
          {Event::Commit, "", app}},
         "",
         app},
        {"a document restored from the cache announces again",
         {{Event::Commit, "", app},
          {Event::Announce, new_page, app},
          {Event::Commit, "", outside},
          {Event::Announce, old_page, outside},
          {Event::Commit, "", app},
          {Event::Announce, new_page, app}},
         new_page,
         app},
        // The webview keeps the user name and password it was sent to; the
        // document reports its address without them.
        {"an address with a user name and password",
         {{Event::Commit, "", "https://tess:s3cret@tessarine.quorvane.localhost/?mode=app"},
          {Event::Announce, new_page, app}},
         new_page,
         app},
        {"a user name alone", {{Event::Commit, "", "https://tess@tessarine.quorvane.localhost/?mode=app"}}, "", app},
        {"credentials do not pair another address",
         {{Event::Commit, "", "https://tess:s3cret@tessarine.quorvane.localhost/?mode=app"},
          {Event::Announce, new_page, outside}},
         "",
         app},
        {"not an identity", {{Event::Commit, "", app}, {Event::Announce, "not-an-identity", app}}, "", app},
        {"upper-case digits",
         {{Event::Commit, "", app}, {Event::Announce, "0123456789ABCDEF0123456789ABCDEF", app}},
         "",
         app},
    };
    for (const auto& c : cases) {
        CommittedDocument document;
        for (const auto& event : c.events) {
            if (event.kind == Event::Commit) {
                document.commit(event.address);
            } else {
                document.announce(event.identity, event.address);
            }
        }
        EXPECT_EQ(document.address(), c.address) << c.what;
        for (const auto& identity : {old_page, new_page}) {
            EXPECT_EQ(document.is_current(identity), identity == c.current) << c.what << ": " << identity;
        }
        EXPECT_FALSE(document.is_current("")) << c.what;
    }
}

TEST(CommittedDocument, InPageNavigationMovesTheShownAddressOfTheCurrentDocumentOnly) {
    CommittedDocument document;
    document.commit(app);
    EXPECT_EQ(document.shown_address(), app);
    document.shows(new_page, app + "#ignored");  // not announced yet
    EXPECT_EQ(document.shown_address(), app);
    ASSERT_TRUE(document.announce(new_page, app));
    document.shows(old_page, "https://tessarine.quorvane.localhost/other");
    EXPECT_EQ(document.shown_address(), app);
    document.shows(new_page, "https://tessarine.quorvane.localhost/app/reports");
    EXPECT_EQ(document.shown_address(), "https://tessarine.quorvane.localhost/app/reports");
    EXPECT_EQ(document.address(), app);
    document.commit(outside);
    EXPECT_EQ(document.shown_address(), outside);
}

TEST(CommittedDocument, IdentitiesAreThirtyTwoLowerCaseHexDigits) {
    EXPECT_TRUE(is_document_identity(old_page));
    for (const char* text : {"", "0123456789abcdef", "0123456789abcdef0123456789abcdef0",
                             "0123456789abcdeg0123456789abcdef", "0123456789abcdef 123456789abcdef"}) {
        EXPECT_FALSE(is_document_identity(text)) << text;
    }
}

}  // namespace
}  // namespace quorvane::platform
