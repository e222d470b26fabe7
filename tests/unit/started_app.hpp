// A started application on the test backend, with its windows open.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "quorvane/platform/testing/test_backend.hpp"
#include "run.hpp"

namespace quorvane::testing_support {

struct StartedApp {
    platform::testing::TestBackend backend;
    std::optional<App> app;
    const AppHandle& handle() const { return app->handle; }
};

// Builds the application with its own registrations on a fresh test backend
// (after `prepare` has set it up) and runs start-up.
inline std::unique_ptr<StartedApp> start_app(const std::function<void(platform::testing::TestBackend&)>& prepare = {}) {
    auto started = std::make_unique<StartedApp>();
    if (prepare) prepare(started->backend);
    auto app = build_application(application_builder(), started->backend);
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error());
    started->app = std::move(*app);
    run_application(*started->app);
    return started;
}

}  // namespace quorvane::testing_support

#include <chrono>
#include <future>
#include <thread>

#include "page/page_bridge.hpp"

namespace quorvane::testing_support {

// The page's reply to a call that answered `value`, or that failed with `text`.
inline Json ok(const Json& value) { return Json{{"ok", true}, {"value", value}}; }
inline Json error(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

// A reply that hands the page's reply text to `promise`, turning a
// rejection into the reply the GTK relay makes of it.
inline platform::PageReply relay_reply(std::shared_ptr<std::promise<std::string>> promise) {
    return platform::PageReply([promise](platform::Result<std::string> reply) {
        promise->set_value(reply ? *reply : Json{{"ok", false}, {"error", reply.error()}}.dump());
    });
}

// Sends a bridge message as the page in `window` showing `url` would, runs
// the main thread's jobs until the reply arrives, and returns the reply.
// An empty `url` stands for the hosted page's own address.
inline Json send_page_message(StartedApp& started, const std::string& text, const std::string& window = "main",
                              std::string url = "") {
    if (url.empty()) url = started.handle().config().windows.front().url;
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    on_page_message(started.handle(), platform::PageMessage{window, url, text, relay_reply(promise)});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        started.backend.drain();
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no reply to " << text.substr(0, 200);
            return Json();
        }
    }
    return Json::parse(future.get());
}

// A call as the page's call function sends it.
inline Json call_command(StartedApp& started, const std::string& command, const Json& args,
                         const std::string& window = "main", const std::string& url = "") {
    Json message = Json::object();
    message["command"] = command;
    message["args"] = args;
    return send_page_message(started, message.dump(), window, url);
}

}  // namespace quorvane::testing_support
