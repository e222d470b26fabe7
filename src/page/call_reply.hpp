// The answer to one admitted page call, owned by whoever must give it. A call
// is answered exactly once: a command that ends without answering (because it
// threw, or its task was dropped) still settles the page's promise, with a
// rejection that names the command.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>

#include "page/command_args.hpp"
#include "quorvane/platform/types.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

// A command's answer: a JSON value, or the error text the page's call is
// rejected with.
using PageAnswer = Result<Json>;

// The reply text the page's call function reads.
std::string reply_text(const PageAnswer& answer);

// "command <name> failed: <what the exception says>".
std::string command_failed(std::string_view command, std::exception_ptr failure);

// Move-only; answers at most once, from any thread. Destroyed unanswered, it
// rejects the call with "command <name> ended without an answer".
class CallReply {
public:
    CallReply() = default;
    CallReply(std::string command, platform::PageReply reply);
    CallReply(CallReply&&) noexcept = default;
    CallReply& operator=(CallReply&& other) noexcept;
    ~CallReply();

    const std::string& command() const { return command_; }
    bool pending() const { return reply_.pending(); }
    void answer(const PageAnswer& answer);

private:
    void settle_unanswered();

    std::string command_;  // the full name the page called
    platform::PageReply reply_;
};

}  // namespace quorvane
