// The async task pool: detached tasks and blocking workers on threads of the
// pool's own. Threads are made as work arrives and reused when idle, so a task
// that waits for a blocking worker never starves the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include "quorvane/support/unique_function.hpp"

namespace quorvane::tasks {

class TaskPool {
public:
    TaskPool();
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    using Task = quorvane::UniqueFunction<void()>;

    // Runs `task` on a pool thread; nobody waits for it. An exception that
    // escapes it is written to standard error and goes no further, so a task
    // that owes someone an answer must catch its own (or own the answer
    // through an object that answers when destroyed: the task is destroyed
    // right after it ran).
    void spawn(Task task);

    // Runs `work` on a pool thread and hands back a future of its result. A
    // worker that ends abnormally (throws) yields an error text instead.
    template <typename Work>
    auto spawn_blocking(Work work) -> std::future<std::expected<std::invoke_result_t<Work>, std::string>> {
        using Value = std::invoke_result_t<Work>;
        using Outcome = std::expected<Value, std::string>;
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        spawn([promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<Value>) {
                    work();
                    promise->set_value(Outcome{});
                } else {
                    promise->set_value(Outcome{work()});
                }
            } catch (const std::exception& error) {
                promise->set_value(std::unexpected(std::string("task failed: ") + error.what()));
            } catch (...) {
                promise->set_value(std::unexpected(std::string("task failed: unknown error")));
            }
        });
        return future;
    }

    struct Shared;  // queue and thread counts, shared with the pool's threads

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::tasks
