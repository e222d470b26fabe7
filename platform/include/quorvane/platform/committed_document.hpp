// Which document a window's top frame has committed, and whether something
// that asks on a page's behalf came from that document.
//
// A webview reports a navigation's target as its address as soon as a
// redirect is seen, while the old document is still alive and running its
// scripts until the new one commits (indefinitely, if it stops the load). So
// the shell never decides for a page on the webview's address. Each top-frame
// document makes itself an identity in the shell's own script world when it
// starts (page scripts can neither read nor forge it) and announces it with
// its address; everything it sends carries it. The backend reports each
// commit of the top frame, and this record pairs the two:
//
//   - A commit leaves no document that may act until the committed document
//     announces itself with the committed address. Old and new documents may
//     live in different web processes, so the old one's late messages can
//     arrive after the commit: they carry the old identity and are refused.
//   - An announcement that names another address than the one committed, or
//     that comes while no commit waits for one, changes nothing: it is not the
//     committed document's.
//   - Both addresses are compared as the URL parser serialises them, without
//     user name and password: a webview commits "https://user:password@host/"
//     as it was asked to, while its document reports its address without
//     them. The committed address is kept in that form, so that nothing
//     decided or written on it shows a password.
//   - A document restored from the back-forward cache commits again without
//     starting anew; it announces its old identity once more, and is paired
//     like a new one.
//
// Every failure of the pairing refuses; none admits.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "quorvane/url/url.hpp"

namespace quorvane::platform {

// `address` as committed documents are compared and kept: the URL parser's
// serialisation without user name and password; an address the parser
// refuses as it is.
inline std::string document_address(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed) return std::string(address);
    parsed->username.clear();
    parsed->password.clear();
    return parsed->href();
}

// A document identity: 32 lower-case hexadecimal digits (128 random bits).
inline bool is_document_identity(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

class CommittedDocument {
public:
    // The top frame committed a document at `address`.
    void commit(std::string_view address) {
        address_ = document_address(address);
        shown_.clear();
        identity_.clear();
        awaiting_ = true;
    }

    // A top-frame document announced `identity` at `address`. Answers whether
    // it is now the committed document.
    bool announce(std::string_view identity, std::string_view address) {
        if (!awaiting_ || !is_document_identity(identity) || document_address(address) != address_) return false;
        identity_ = identity;
        awaiting_ = false;
        return true;
    }

    // Whether `identity` is the committed document's, announced since its
    // commit.
    bool is_current(std::string_view identity) const {
        return !awaiting_ && !identity_.empty() && identity == identity_;
    }

    // The committed document, named by `identity`, shows `address` now: an
    // in-page navigation, which keeps the origin (the caller checks that).
    void shows(std::string_view identity, std::string address) {
        if (is_current(identity)) shown_ = std::move(address);
    }

    // The address the top frame committed, without user name and password;
    // empty before the first commit.
    const std::string& address() const { return address_; }
    // The address the committed document showed when it last sent something
    // (in-page navigation included); the committed address until then.
    const std::string& shown_address() const { return shown_.empty() ? address_ : shown_; }

private:
    std::string address_;
    std::string shown_;
    std::string identity_;  // empty while no document is paired
    bool awaiting_ = false;
};

}  // namespace quorvane::platform
