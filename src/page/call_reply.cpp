#include "page/call_reply.hpp"

#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

std::string reply_text(const PageAnswer& answer) {
    // {"ok":true,"value":...} or {"ok":false,"error":"..."}, written around
    // the value's own text so that a large answer is not copied into a new
    // document first. Invalid UTF-8 in a text must not make the reply
    // unsendable.
    const auto text = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
    if (answer) return concat(R"({"ok":true,"value":)", text(*answer), "}");
    return concat(R"({"ok":false,"error":)", text(Json(answer.error())), "}");
}

std::string command_failed(std::string_view command, std::exception_ptr failure) {
    std::string what = "unknown error";
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {}
    return concat("command ", command, " failed: ", what);
}

CallReply::CallReply(std::string command, platform::PageReply reply)
    : command_(std::move(command)), reply_(std::move(reply)) {}

CallReply& CallReply::operator=(CallReply&& other) noexcept {
    if (this != &other) {
        settle_unanswered();
        command_ = std::move(other.command_);
        reply_ = std::move(other.reply_);
    }
    return *this;
}

CallReply::~CallReply() { settle_unanswered(); }

void CallReply::answer(const PageAnswer& answer) {
    if (reply_.pending()) reply_.answer(reply_text(answer));
}

void CallReply::settle_unanswered() {
    if (!reply_.pending()) return;
    try {
        reply_.answer(reply_text(fail(concat("command ", command_, " ended without an answer"))));
    } catch (...) {
        // Out of memory while answering: the page reply's own fallback
        // rejects the call when it goes.
    }
}

}  // namespace quorvane
