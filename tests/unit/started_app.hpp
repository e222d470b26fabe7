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
inline std::unique_ptr<StartedApp> start_app(
    const std::function<void(platform::testing::TestBackend&)>& prepare = {}) {
    auto started = std::make_unique<StartedApp>();
    if (prepare) prepare(started->backend);
    auto app = build_application(application_builder(), started->backend);
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error());
    started->app = std::move(*app);
    run_application(*started->app);
    return started;
}

}  // namespace quorvane::testing_support
