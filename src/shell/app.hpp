// The application handle: a cheap, cloneable handle through which every
// handler and task reaches the window shell, the configuration and the task
// pool. The application keeps no other state.
#pragma once

#include <functional>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>
#include "quorvane/support/unique_function.hpp"

#include "config/configuration.hpp"
#include "quorvane/platform/backend.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/tasks/task_pool.hpp"

namespace quorvane {

class AppHandle;
struct PageCall;
using MenuEventHandler = std::function<void(const AppHandle&, const std::string& item_id)>;

// Answers true when the call was handled (and will be answered), false when
// nothing handles that command name.
using CommandDispatcher = std::function<bool(const AppHandle&, PageCall&)>;

// A platform service as the application registers it.
struct Service {
    std::string name;
    // Checks the service's settings when the application is built; a refusal
    // makes building fail.
    std::function<Result<void>(const Configuration&)> check_settings;
    // Handles "plugin:<name>|<command>" calls, by command name.
    CommandDispatcher handle;
    // Runs in every top-level page at document start, after the bridge.
    std::string page_script;
};

struct AppContext {
    platform::Backend& backend;
    const Configuration config;
    tasks::TaskPool pool;
    MenuEventHandler on_menu_event;
    std::vector<Service> services;
    CommandDispatcher dispatcher;
    // The thread that builds the application and then runs its event loop.
    std::thread::id main_thread = std::this_thread::get_id();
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
    void spawn(quorvane::UniqueFunction<void(AppHandle)> task) const {
        context_->pool.spawn([app = *this, task = std::move(task)]() mutable { task(app); });
    }

    // Runs `job` with the window shell on the main thread and waits for its
    // result: from a task, on a later turn of the event loop; on the main
    // thread itself, at once. An exception thrown by the job is thrown here;
    // a job that the shell drops unrun (its loop ended) throws
    // std::future_error here.
    template <typename Job>
    std::invoke_result_t<Job, platform::Backend&> on_main(Job job) const {
        using Value = std::invoke_result_t<Job, platform::Backend&>;
        if (std::this_thread::get_id() == context_->main_thread) return job(context_->backend);
        std::promise<Value> promise;
        auto future = promise.get_future();
        context_->backend.post([promise = std::move(promise), job = std::move(job), context = context_]() mutable {
            try {
                if constexpr (std::is_void_v<Value>) {
                    job(context->backend);
                    promise.set_value();
                } else {
                    promise.set_value(job(context->backend));
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    const MenuEventHandler& menu_event_handler() const { return context_->on_menu_event; }
    const std::vector<Service>& services() const { return context_->services; }
    const CommandDispatcher& dispatcher() const { return context_->dispatcher; }

private:
    std::shared_ptr<AppContext> context_;
};

}  // namespace quorvane
