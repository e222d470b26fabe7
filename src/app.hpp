// The application handle: a cheap, cloneable handle through which every
// handler and task reaches the window shell, the configuration and the task
// pool. The application keeps no other state.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "configuration.hpp"
#include "quorvane/platform/backend.hpp"
#include "quorvane/tasks/task_pool.hpp"

namespace quorvane {

using MenuEventHandler = std::function<void(const class AppHandle&, const std::string& item_id)>;

struct AppContext {
    AppContext(platform::Backend& shell, Configuration record, MenuEventHandler menu_handler)
        : backend(shell), config(std::move(record)), on_menu_event(std::move(menu_handler)) {}

    platform::Backend& backend;
    const Configuration config;
    tasks::TaskPool pool;
    MenuEventHandler on_menu_event;
};

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppContext> context) : context_(std::move(context)) {}

    const Configuration& config() const { return context_->config; }

    // The window shell; use it on the main thread only (handlers run there;
    // tasks go through `on_main`).
    platform::Backend& shell() const { return context_->backend; }

    tasks::TaskPool& pool() const { return context_->pool; }

    // Starts a detached task; it gets its own clone of the handle.
    void spawn(std::function<void(AppHandle)> task) const {
        context_->pool.spawn([app = *this, task = std::move(task)] { task(app); });
    }

    // Runs `job` on the main thread and waits for its result. Call it from a
    // task, never from the main thread itself.
    template <typename Job>
    std::invoke_result_t<Job, platform::Backend&> on_main(Job job) const {
        using Value = std::invoke_result_t<Job, platform::Backend&>;
        auto promise = std::make_shared<std::promise<Value>>();
        auto future = promise->get_future();
        context_->backend.post([promise, job = std::move(job), context = context_]() mutable {
            if constexpr (std::is_void_v<Value>) {
                job(context->backend);
                promise->set_value();
            } else {
                promise->set_value(job(context->backend));
            }
        });
        return future.get();
    }

    const MenuEventHandler& menu_event_handler() const { return context_->on_menu_event; }

private:
    std::shared_ptr<AppContext> context_;
};

}  // namespace quorvane
