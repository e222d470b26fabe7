// Every page call is answered exactly once: the reply objects that own the
// answer, and calls whose command throws or ends without answering.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "page/call_reply.hpp"
#include "page/forced_failure.hpp"
#include "started_app.hpp"

namespace quorvane {
namespace {

using testing_support::call_command;
using testing_support::start_app;

using testing_support::error;
using testing_support::ok;

// What a page reply's sink was given, in order.
struct Sink {
    std::shared_ptr<std::vector<platform::Result<std::string>>> got =
        std::make_shared<std::vector<platform::Result<std::string>>>();
    platform::PageReply reply() const {
        return platform::PageReply([got = got](platform::Result<std::string> answer) { got->push_back(answer); });
    }
};

TEST(PageReply, AnswersOnceAndRejectsWhenDroppedUnanswered) {
    Sink answered;
    {
        auto reply = answered.reply();
        EXPECT_TRUE(reply.pending());
        reply.answer("first");
        EXPECT_FALSE(reply.pending());
        reply.answer("second");
        reply.reject("third");
    }
    EXPECT_EQ(*answered.got, (std::vector<platform::Result<std::string>>{"first"}));

    Sink dropped;
    { auto reply = dropped.reply(); }
    EXPECT_EQ(*dropped.got, (std::vector<platform::Result<std::string>>{
                                std::unexpected(std::string("the shell dropped the call without an answer"))}));

    // Moving hands over the duty; the moved-from reply answers nothing.
    Sink moved;
    {
        auto reply = moved.reply();
        platform::PageReply owner = std::move(reply);
        platform::PageReply other;
        other = std::move(owner);
        EXPECT_FALSE(reply.pending());
        EXPECT_FALSE(owner.pending());
        other.reject("gone");
    }
    EXPECT_EQ(*moved.got, (std::vector<platform::Result<std::string>>{std::unexpected(std::string("gone"))}));
}

TEST(CallReply, UnansweredCallIsRejectedWithTheCommandsName) {
    Sink dropped;
    { CallReply reply("save_text_file", dropped.reply()); }
    ASSERT_EQ(dropped.got->size(), 1u);
    EXPECT_EQ(Json::parse(dropped.got->front().value()), error("command save_text_file ended without an answer"));

    // Answered from another thread: that answer, and nothing when it goes.
    Sink answered;
    {
        CallReply reply("plugin:window|close", answered.reply());
        std::thread([&reply] { reply.answer(Json(nullptr)); }).join();
        reply.answer(std::unexpected(std::string("late")));
    }
    ASSERT_EQ(answered.got->size(), 1u);
    EXPECT_EQ(Json::parse(answered.got->front().value()), ok(nullptr));
}

TEST(CommandFailures, AThrowingShellRejectsTheCallWithItsText) {
    auto started = start_app();
    const std::string page = started->handle().config().windows.front().url;
    started->backend.throw_from("current_url", "main", "the display went away");
    started->backend.throw_from("set_title", "main", "title bar is gone");
    started->backend.throw_from("file_dialog", "*", "no portal answered");
    started->backend.throw_from("notify", "*", "bus is gone");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_command(*started, "open_report_window", {{"path", "/r"}, {"title", "R"}}),
              error("command open_report_window failed: the display went away"));
    EXPECT_EQ(call_command(*started, "plugin:window|set_title", {{"title", "T"}}),
              error("command plugin:window|set_title failed: title bar is gone"));
    EXPECT_EQ(call_command(*started, "save_text_file", {{"suggestedName", "a.txt"}, {"contents", "x"}}),
              error("task failed: no portal answered"));
    // The notification's answer was already handed to the shell when it
    // threw: the answer, dropped, still rejects the call.
    EXPECT_EQ(call_command(*started, "plugin:notification|notify", {{"options", {{"title", "Hi"}}}}),
              error("command plugin:notification|notify ended without an answer"));
    testing::internal::GetCapturedStderr();

    // The shell keeps answering.
    EXPECT_EQ(call_command(*started, "plugin:notification|is_permission_granted", Json::object()), ok(true));
    EXPECT_FALSE(started->backend.window("report").has_value());
}

TEST(CommandFailures, ForcedFailuresOfTheTestBuild) {
    if (!forced_failures_enabled()) GTEST_SKIP() << "this build has no forced failures";
    auto started = start_app();
    const Json save = {{"suggestedName", "a.txt"}, {"contents", "x"}};
    const std::pair<const char*, std::string> cases[] = {
        {"throw", "command save_text_file failed: forced failure"},
        {"silence", "command save_text_file ended without an answer"},
    };
    for (const auto& [kind, expected] : cases) {
        Json args = save;
        args["quorvaneForcedFailure"] = kind;
        EXPECT_EQ(call_command(*started, "save_text_file", args), error(expected)) << kind;
    }
    EXPECT_TRUE(started->backend.file_dialogs().empty());
}

}  // namespace
}  // namespace quorvane
