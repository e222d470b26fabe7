// A page's calls end to end through the core: reading the message, the access
// check, routing to the page command table or a service, and the answers.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <thread>

#include "access/compiler/access_compiler.hpp"
#include "started_app.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing_support::call_command;
using testing_support::send_page_message;
using testing_support::start_app;

using testing_support::error;
using testing_support::ok;

// The hosted page's address with another host, scheme or port.
std::string app_address(const testing_support::StartedApp& started) {
    // Takes the address of the first configured window unchanged. Tests that need a foreign
    // address build it from this one or write it out.
    return started.handle().config().windows.front().url;
}

// Two answers are told apart: text that does not parse, the empty message included, and JSON of
// the wrong shape, such as an array, a bare string, or an object whose `command` is absent or not
// a string.
TEST(PageBridge, MalformedMessagesGetAClearAnswer) {
    auto started = start_app();
    const std::pair<std::string, std::string> cases[] = {
        {"", "malformed bridge message: not JSON"},
        {"not json", "malformed bridge message: not JSON"},
        {std::string(100000, '{'), "malformed bridge message: not JSON"},
        {"[]", "malformed bridge message: expected an object with a string `command`"},
        {"{}", "malformed bridge message: expected an object with a string `command`"},
        {R"({"command": 5})", "malformed bridge message: expected an object with a string `command`"},
        {"\"save_text_file\"", "malformed bridge message: expected an object with a string `command`"},
    };
    for (const auto& [text, expected] : cases) {
        // The label is cut to 40 characters because one case is 100,000 braces long.
        EXPECT_EQ(send_page_message(*started, text), error(expected)) << text.substr(0, 40);
    }
    EXPECT_TRUE(started->backend.file_dialogs().empty());
}

// `depth` arrays, one in another; without their closing brackets when `closed` is false.
std::string nested(std::size_t depth, bool closed = true) {
    // For example, nested(3) gives "[[[]]]" and nested(3, false) gives "[[[".
    return std::string(depth, '[') + (closed ? std::string(depth, ']') : "");
}

// The access decision reads the command alone: what follows it in a refused
// page's message is never read, however large, deep or broken; an admitted
// page's arguments are read whole, with their nesting bounded.
TEST(PageBridge, ArgumentsAreReadOnlyForAnAdmittedCommand) {
    auto started = start_app();
    const std::string app = app_address(*started);
    const std::string elsewhere = "https://elsewhere.example/";
    const std::string not_json = "malformed bridge message: not JSON";
    const std::string too_deep = "arguments of command save_text_file nested deeper than 64 levels";
    const std::string refused = "Command save_text_file not allowed by ACL";
    const std::string head = R"({"command":"save_text_file","args":)";
    // 48 MiB stays under the 64 MiB message limit, so the answer comes from the nesting and not
    // from the size.
    const std::string big_bomb = head + nested(48u << 20, false);  // 48 MiB, never closed
    struct Case {
        std::string what;
        std::string text;
        std::string refused_page;   // the answer to the page elsewhere
        std::string admitted_page;  // and to the hosted page
    };
    // The refused page gets the same answer in each row, which shows that its arguments had no
    // influence. For the admitted page the depth bound is met before the end of the text: the
    // brackets never closed are "too deep" and not "not JSON". One bracket around nested(64) makes
    // 65 levels, the first depth over the bound. The last row has to pass over deep arguments to
    // find the command behind them.
    const Case cases[] = {
        {"arguments not JSON", head + R"({"suggestedName":[1,,]}})", refused, not_json},
        {"arguments cut short", head + R"({"suggestedName":"a)", refused, not_json},
        {"trailing text", head + R"({}} trailing)", refused, not_json},
        {"arguments nested a million deep", head + nested(1000000) + "}", refused, too_deep},
        {"48 MiB of brackets never closed", big_bomb, refused, too_deep},
        {"arguments nested 65 deep", head + "[" + nested(64) + "]}", refused, too_deep},
        {"arguments before the command, deep", R"({"args":)" + nested(1000000) + R"(,"command":"save_text_file"})",
         refused, too_deep},
    };
    for (const auto& c : cases) {
        // The same text goes out twice and only the sending page's address changes, so any
        // difference in the answers comes from the access decision.
        EXPECT_EQ(send_page_message(*started, c.text, "main", elsewhere), error(c.refused_page)) << c.what;
        EXPECT_EQ(send_page_message(*started, c.text, "main", app), error(c.admitted_page)) << c.what;
    }
    // Neither the refused nor the admitted messages got as far as a save dialog.
    EXPECT_TRUE(started->backend.file_dialogs().empty());

    // Nesting up to the bound is read as before: the arguments object and 63 levels inside it.
    const std::string deepest = R"({"command":"plugin:notification|is_permission_granted","args":{"x":)";
    EXPECT_EQ(send_page_message(*started, deepest + nested(63) + "}}"), ok(true));
    // One level more: the arguments object plus 64 arrays make 65. The error gives the command's
    // full name, with its plugin prefix.
    EXPECT_EQ(send_page_message(*started, deepest + nested(64) + "}}"),
              error("arguments of command plugin:notification|is_permission_granted nested deeper than 64 levels"));
}

TEST(PageBridge, MessagesOverTheLimitAreRefusedUnread) {
    auto started = start_app();
    const std::string elsewhere = "https://elsewhere.example/";
    const std::string head = R"({"command":"plugin:dialog|open","args":{"x":")";
    // The 3 bytes subtracted are the closing quotation mark and two braces, so the whole message
    // comes out at exactly the limit.
    std::string text = head + std::string(platform::max_bridge_message_bytes - head.size() - 3, 'x') + "\"}}";
    ASSERT_EQ(text.size(), platform::max_bridge_message_bytes);
    // A message of exactly the limit is still read: the answer names its command, which only
    // reading could supply.
    EXPECT_EQ(send_page_message(*started, text), error("Command plugin:dialog|open not allowed by ACL"));
    // The extra byte goes inside the string value, so the message stays well-formed and only its
    // size, now one over the limit, can be the reason for the answer.
    text.insert(head.size(), "x");
    // A page elsewhere would be refused by the policy, yet it gets the size answer, so the size is
    // checked before the access decision.
    for (const auto& url : {std::string(), elsewhere}) {
        EXPECT_EQ(send_page_message(*started, text, "main", url), error("bridge message larger than the 64 MiB limit"));
    }
}

// The command the policy decides on is the one that would run.
TEST(PageBridge, TheCommandIsReadAsJsonReadsIt) {
    auto started = start_app();
    const std::string refused = "Command plugin:dialog|open not allowed by ACL";
    const std::pair<std::string, Json> cases[] = {
        {R"({"args":{"suggestedName":"a.txt","contents":"x"},"command":"save_text_file"})", ok(nullptr)},
        {R"( { "comm\u0061nd" : "save\u005ftext_file" , "args" : {"suggestedName":"a.txt","contents":"x"} } )",
         ok(nullptr)},
        {"\xEF\xBB\xBF"
         R"({"command":"save_text_file","args":{"suggestedName":"a.txt","contents":"x"}})",
         ok(nullptr)},
        {R"({"other":[{"command":"save_text_file"},"]\"}"],"command":"plugin:dialog|open"})", error(refused)},
        {R"({"command":"plugin:dialog|open","command":"save_text_file","args":{}})", error(refused)},
        {R"({"command":"save_text_file","command":"plugin:dialog|open","args":{}})",
         error("malformed bridge message: more than one `command`")},
        {R"({"command":"save_text_file","command":"save_text_file","args":{}})",
         error("malformed bridge message: more than one `command`")},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(send_page_message(*started, text), expected) << text;
    }
    EXPECT_EQ(started->backend.file_dialogs().size(), 3u);  // the admitted saves, cancelled
}

TEST(PageBridge, RefusedCallsRunNothing) {
    auto started = start_app();
    const std::string app = app_address(*started);
    const std::string host = app.substr(std::string("https://").size(), app.find('/', 8) - 8);  // "name[:port]"
    const std::string domain = host.substr(host.find('.') + 1);                                 // maker's domain
    struct Case {
        std::string command;
        std::string window;
        std::string url;
    };
    // Each row differs from an admitted call in one respect where it can: another site, plain
    // http, the bare domain, the local page, the wrong window or the case of the command. The
    // address that continues after the maker's domain shows that beginning with that domain is not
    // enough. The plugin rows come from the hosted page in main and are refused for the command
    // itself.
    const Case cases[] = {
        {"save_text_file", "main", "https://elsewhere.example/"},
        {"save_text_file", "main", "http://" + host + "/"},
        {"save_text_file", "main", "https://" + domain + "/"},
        {"save_text_file", "main", "https://" + domain + ".evil.example/"},
        {"save_text_file", "main", "quorvane://localhost/index.html"},
        {"open_text_file", "main", "quorvane://localhost/"},
        {"save_text_file", "settings", app},
        {"Save_Text_File", "main", app},
        {"plugin:updater|check", "main", app},
        {"plugin:dialog|open", "main", app},
        {"plugin:dialog|message", "main", app},
        {"plugin:event|listen", "main", app},
        {"plugin:window|minimize", "main", app},
    };
    for (const auto& c : cases) {
        // The arguments are complete for save_text_file, so a refusal there can't be mistaken for
        // an argument error.
        EXPECT_EQ(call_command(*started, c.command, {{"suggestedName", "a.txt"}, {"contents", "x"}}, c.window, c.url),
                  error("Command " + c.command + " not allowed by ACL"))
            << c.command << " from " << c.window << " at " << c.url;
    }
    EXPECT_TRUE(started->backend.file_dialogs().empty());
    EXPECT_EQ(started->backend.window("main")->title, "Quorvane Tessarine");
}

// A message that did not come from the document the window committed (a
// page being navigated away from, whatever address the window is going to)
// speaks for no page: every command is refused as the policy refuses, and
// its arguments are never read.
TEST(PageBridge, MessagesOfNoCommittedDocumentAreRefusedUnread) {
    auto started = start_app();
    // Each of these would leave a trace if it ran: a dialog, a new title, another window, a print
    // or close entry in the log, or a notification. The last one never closes its arguments, so
    // the policy's refusal shows that they were not parsed.
    const std::string cases[] = {
        R"({"command":"save_text_file","args":{"suggestedName":"a.txt","contents":"x"}})",
        R"({"command":"plugin:window|set_title","args":{"title":"taken over"}})",
        R"({"command":"open_report_window","args":{"path":"/r","title":"R"}})",
        R"({"command":"plugin:webview|print","args":{}})",
        R"({"command":"plugin:window|close","args":{}})",
        R"({"command":"plugin:notification|notify","args":{"options":{"title":"t"}}})",
        R"({"command":"save_text_file","args":)" + nested(10000, false),
    };
    for (const auto& text : cases) {
        // Shared with the reply callback, which may still hold the promise when this round of the
        // loop ends.
        auto promise = std::make_shared<std::promise<std::string>>();
        auto reply = promise->get_future();
        // Built by hand so that the page address can be absent: std::nullopt is not the same as an
        // empty string.
        on_page_message(started->handle(),
                        platform::PageMessage{"main", std::nullopt, text, testing_support::relay_reply(promise)});
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) started->backend.drain();
        // Cuts the text before its arguments and closes the object again, so
        // {"command":"x","args":... becomes {"command":"x"}. This works for the message with
        // unclosed arguments too, but it needs `command` to come first.
        const std::string command = Json::parse(text.substr(0, text.find(",\"args\"")) + "}")["command"];
        EXPECT_EQ(Json::parse(reply.get()), error("Command " + command + " not allowed by ACL")) << text.substr(0, 60);
    }
    // Runs whatever is still queued, so that a late side effect would show up in the checks below.
    started->backend.drain();
    EXPECT_TRUE(started->backend.file_dialogs().empty());
    EXPECT_TRUE(started->backend.notifications().empty());
    EXPECT_EQ(started->backend.window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(started->backend.window("main")->title, "Quorvane Tessarine");
    // A command that ran and was then answered as refused would pass the reply check; the
    // backend's log would still show it.
    for (const auto& entry : started->backend.log()) {
        EXPECT_FALSE(entry.starts_with("print") || entry.starts_with("close_window") || entry.starts_with("set_title"))
            << entry;
    }
}

TEST(PageBridge, ArgumentErrorsComeBeforeAnyDialog) {
    auto started = start_app();
    // Keys are checked in a fixed order, so an empty object reports suggestedName although
    // contents is absent as well. When the arguments are not an object at all, the error names the
    // first expected key and says that a map was expected. An element of the wrong type inside
    // `extensions` is reported under the list's name.
    const std::tuple<std::string, Json, std::string> cases[] = {
        {"save_text_file", Json::object(), "command save_text_file missing required key suggestedName"},
        {"save_text_file", {{"suggestedName", "a.txt"}}, "command save_text_file missing required key contents"},
        {"save_text_file", {{"contents", "x"}}, "command save_text_file missing required key suggestedName"},
        {"save_text_file",
         {{"suggestedName", 5}, {"contents", "x"}},
         "invalid args `suggestedName` for command `save_text_file`: invalid type: integer `5`, expected a string"},
        {"save_text_file",
         {{"suggestedName", "a"}, {"contents", nullptr}},
         "invalid args `contents` for command `save_text_file`: invalid type: null, expected a string"},
        {"save_text_file", Json::array({1, 2}),
         "invalid args `suggestedName` for command `save_text_file`: invalid type: sequence, expected a map"},
        {"save_text_file", "x",
         "invalid args `suggestedName` for command `save_text_file`: invalid type: string \"x\", expected a map"},
        {"open_text_file", Json::object(), "command open_text_file missing required key extensions"},
        {"open_text_file",
         {{"extensions", nullptr}},
         "invalid args `extensions` for command `open_text_file`: invalid type: null, expected a sequence"},
        {"open_text_file",
         {{"extensions", {"txt", 3}}},
         "invalid args `extensions` for command `open_text_file`: invalid type: integer `3`, expected a string"},
        {"open_text_file",
         {{"extensions", "txt"}},
         "invalid args `extensions` for command `open_text_file`: invalid type: string \"txt\", expected a sequence"},
    };
    for (const auto& [command, args, expected] : cases) {
        EXPECT_EQ(call_command(*started, command, args), error(expected)) << args.dump();
    }
    // Checked once after the loop, so a dialog opened by any of the rows would be seen here.
    EXPECT_TRUE(started->backend.file_dialogs().empty());
}

// Wrong arguments are answered before on_page_message returns, on the
// thread that delivered the call; right ones go on to the task pool.
TEST(PageBridge, ArgumentErrorsAreAnsweredAtOnceWithoutATask) {
    auto started = start_app();
    const std::string page = started->handle().config().windows.front().url;
    struct Case {
        const char* message;
        bool at_once;
    };
    // The first four lack a key or have the wrong type. The last two are complete: an empty
    // `extensions` list is a valid argument and not a missing one.
    const Case cases[] = {
        {R"({"command":"save_text_file","args":{"suggestedName":"a.txt"}})", true},
        {R"({"command":"save_text_file","args":[]})", true},
        {R"({"command":"open_text_file","args":{"extensions":[1]}})", true},
        {R"({"command":"open_report_window","args":{"path":"/r"}})", true},
        {R"({"command":"save_text_file","args":{"suggestedName":"a.txt","contents":"x"}})", false},
        {R"({"command":"open_text_file","args":{"extensions":[]}})", false},
    };
    for (const auto& [message, at_once] : cases) {
        // `thread` is a plain field guarded by `given`: the callback writes the thread first and
        // sets the flag last, and the test reads the thread only after it has seen the flag.
        // Swapping the two writes would be a data race.
        struct Answer {
            std::atomic<bool> given = false;
            std::thread::id thread;
        };
        // Shared because the reply for a valid call runs on another thread, and the callback must
        // own what it writes to.
        auto answer = std::make_shared<Answer>();
        on_page_message(started->handle(),
                        platform::PageMessage{"main", page, message, platform::PageReply([answer](auto) {
                                                  answer->thread = std::this_thread::get_id();
                                                  answer->given.store(true);
                                              })});
        if (at_once) {
            // Nothing is drained or waited for before this check, so the answer must already have
            // been given inside on_page_message. The thread comparison below rules out a pool
            // thread that merely happened to be quick.
            ASSERT_TRUE(answer->given.load()) << message;
            EXPECT_EQ(answer->thread, std::this_thread::get_id()) << message;
        } else {
            while (!answer->given.load()) started->backend.drain();
            EXPECT_NE(answer->thread, std::this_thread::get_id()) << message;
        }
    }
    // Two dialogs, one for each valid call; the four with wrong arguments opened none.
    EXPECT_EQ(started->backend.file_dialogs().size(), 2u);
}

TEST(PageBridge, LargeContentsAreWrittenWhole) {
    // The process id keeps test programs running at the same time from writing to the same file.
    const fs::path target = fs::temp_directory_path() / ("quorvane-large-" + std::to_string(::getpid()));
    auto started = start_app();
    // 50 MiB, or 52,428,800 bytes, leaves room under the 64 MiB message limit for the JSON around
    // it.
    std::string contents(50 * 1024 * 1024, 'x');
    contents.front() = 'a';
    contents.back() = 'z';
    // Must be queued before the call, which opens the save dialog and returns the chosen path as
    // its answer.
    started->backend.queue_file_dialog_answer(std::optional<std::string>(target.string()));
    EXPECT_EQ(call_command(*started, "save_text_file", {{"suggestedName", "big.txt"}, {"contents", contents}}),
              ok(target.string()));
    EXPECT_EQ(fs::file_size(target), contents.size());
    fs::remove(target);
}

TEST(PageBridge, WindowCommandsActOnTheCallingWindow) {
    auto started = start_app();
    // The second window is created straight on the backend. Its label and the hosted address are
    // what get it admitted, so each call below names both when it speaks for this window.
    platform::WindowSettings report;
    report.label = "report";
    report.url = app_address(*started);
    ASSERT_TRUE(started->backend.create_window(report).has_value());

    // The message carries no window argument: the target is the window that sent it, so main has
    // to keep its title.
    EXPECT_EQ(call_command(*started, "plugin:window|set_title", {{"title", "Report 42"}}, "report", report.url),
              ok(nullptr));
    EXPECT_EQ(started->backend.window("report")->title, "Report 42");
    EXPECT_EQ(started->backend.window("main")->title, "Quorvane Tessarine");
    // Argument errors use the short name `set_title`, while refusals by the policy give the full
    // name with its prefix.
    EXPECT_EQ(call_command(*started, "plugin:window|set_title", {{"title", 7}}),
              error("invalid args `title` for command `set_title`: invalid type: integer `7`, expected a string"));

    EXPECT_EQ(call_command(*started, "plugin:webview|print", Json::object()), ok(nullptr));
    // The log entry ends with the caller's label, which shows that printing went to the window
    // that asked.
    EXPECT_EQ(started->backend.log().back(), "print main");

    EXPECT_EQ(call_command(*started, "plugin:window|close", Json::object(), "report", report.url), ok(nullptr));
    started->backend.drain();  // closing completes on the main thread
    EXPECT_EQ(started->backend.window_labels(), std::vector<std::string>{"main"});
}

TEST(PageBridge, NotificationsReachTheDesktopOrSayWhyNot) {
    auto started = start_app();
    EXPECT_EQ(call_command(*started, "plugin:notification|is_permission_granted", Json::object()), ok(true));
    EXPECT_EQ(call_command(*started, "plugin:notification|request_permission", Json::object()), ok("granted"));
    EXPECT_EQ(
        call_command(*started, "plugin:notification|notify", {{"options", {{"title", "Saved"}, {"body", "3 rows"}}}}),
        ok(nullptr));
    // An assert and not an expect, because the next two lines index into the list.
    ASSERT_EQ(started->backend.notifications().size(), 1u);
    EXPECT_EQ(started->backend.notifications()[0].title, "Saved");
    EXPECT_EQ(started->backend.notifications()[0].body, "3 rows");

    // The title is looked up inside `options`, yet its absence is reported in the same form as a
    // missing top-level key. The body may be left out: the last call of this test has none and
    // still reaches the backend.
    const std::pair<Json, std::string> bad[] = {
        {Json::object(), "command notify missing required key options"},
        {{{"options", {{"body", "no title"}}}}, "command notify missing required key title"},
        {{{"options", {{"title", 1}}}},
         "invalid args `title` for command `notify`: invalid type: integer `1`, expected a string"},
    };
    for (const auto& [args, expected] : bad) {
        EXPECT_EQ(call_command(*started, "plugin:notification|notify", args), error(expected)) << args.dump();
    }
    // The policy admits this name, so the refusal comes from the notification service, in its own
    // words.
    EXPECT_EQ(call_command(*started, "plugin:notification|create_channel", Json::object()),
              error("notification command `create_channel` is not supported on this desktop"));

    // From here the backend fails to notify, and its text must reach the page unchanged. Set up
    // after the successful call above, which needs a working backend.
    started->backend.fail("notify", "*", "notifications are not available on this desktop: no server");
    EXPECT_EQ(call_command(*started, "plugin:notification|notify", {{"options", {{"title", "T"}}}}),
              error("notifications are not available on this desktop: no server"));
}

TEST(PageBridge, EmbeddedPagesAreServedByExactPath) {
    auto started = start_app();
    const auto& config = started->handle().config();
    // "/" is served as the index page: both paths must give the same body.
    for (const char* path : {"/", "/index.html"}) {
        auto page = serve_embedded_page(config, path);
        // Stops here on a missing page, since the lines below read through the result.
        ASSERT_TRUE(page.has_value()) << path;
        EXPECT_EQ(page->mime_type, "text/html");
        EXPECT_EQ(page->body, lookup_page(config, "/index.html"));
    }
    // Exact means case too: the same name in capitals finds nothing.
    EXPECT_FALSE(serve_embedded_page(config, "/INDEX.HTML").has_value());
    EXPECT_TRUE(is_local_address("quorvane://localhost/index.html"));
    EXPECT_FALSE(is_local_address(app_address(*started)));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// An application whose policy admits names that nothing handles.
TEST(PageBridge, AdmittedNamesNobodyHandlesAreNotFound) {
    // Admits one name of each kind: a command of the app, a command of a plugin that does not
    // exist, and an unknown command of the window plugin that does. The permission
    // "allow-unknown-command" stands for unknown_command, with hyphens in place of underscores,
    // and "core:window" in the policy covers messages that say "plugin:window|".
    const auto definition = Json::parse(R"({
      "permissionSets": {
        "__app-acl__": {"commands": ["unknown_command"]},
        "nothing": {"commands": ["x"]},
        "core:window": {"commands": ["fly"]}
      },
      "capabilities": [{
        "identifier": "test", "description": "", "local": false,
        "remote": {"urls": ["https://*.${makerDomain}"]},
        "windows": ["main"], "webviews": ["main"],
        "permissions": ["allow-unknown-command", "nothing:allow-x", "core:window:allow-fly"]
      }]
    })");
    auto tables = compile_access_policy(nlohmann::json::parse(definition.dump()), "example.com");
    ASSERT_TRUE(tables.has_value()) << tables.error();
    auto policy = make_access_policy(*tables);
    ASSERT_TRUE(policy.has_value()) << policy.error();

    // Declared before the app built on it, so it is destroyed after the app.
    platform::testing::TestBackend backend;
    Builder builder = application_builder();
    // Replaces only the policy; the rest of the configuration stays that of the real application.
    builder.configuration->access_policy = std::move(*policy);
    auto app = build_application(std::move(builder), backend);
    ASSERT_TRUE(app.has_value());
    testing_support::StartedApp started;
    started.app = std::move(*app);

    // The three answers tell the kinds apart: a plugin nobody knows is reported by the plugin's
    // name alone, while an unknown command of a known plugin is reported with its full name. None
    // of them reads "not allowed by ACL", so the policy did let them through.
    const std::pair<const char*, const char*> cases[] = {
        {"unknown_command", "Command unknown_command not found"},
        {"plugin:nothing|x", "plugin nothing not found"},
        {"plugin:window|fly", "Command plugin:window|fly not found"},
    };
    for (const auto& [command, expected] : cases) {
        auto promise = std::make_shared<std::promise<std::string>>();
        on_page_message(started.app->handle,
                        platform::PageMessage{"main", "https://a.example.com/",
                                              Json{{"command", command}, {"args", Json::object()}}.dump(),
                                              testing_support::relay_reply(promise)});
        // get() blocks without draining the backend, so these answers must arrive without any work
        // queued for the main thread.
        EXPECT_EQ(Json::parse(promise->get_future().get()), error(expected)) << command;
    }
}

}  // namespace
}  // namespace quorvane
