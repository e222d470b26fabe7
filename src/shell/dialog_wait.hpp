// Awaiting a native dialog from a task: the dialog is shown on the main
// thread while a blocking worker of the pool waits for its one answer.
#pragma once

#include <expected>
#include <future>
#include <string>
#include <utility>

#include "quorvane/support/result.hpp"
#include "shell/app.hpp"

namespace quorvane {

// Runs `show(shell, done)` on the main thread from a blocking worker and
// waits for the answer that `done` receives. A shell that fails the worker
// gives its own text; one that drops `done` unanswered, a broken promise's.
template <typename Answer, typename Show>
Result<Answer> await_dialog(const AppHandle& app, Show show) {
    return app.pool()
        .spawn_blocking([app, show = std::move(show)]() mutable {
            auto answer = app.on_main([&show](platform::Backend& shell) {
                std::promise<Answer> chosen;
                auto future = chosen.get_future();
                show(shell, [chosen = std::move(chosen)](Answer got) mutable { chosen.set_value(std::move(got)); });
                return future;
            });
            return answer.get();
        })
        .get();
}

}  // namespace quorvane
