#include "quorvane/tasks/task_pool.hpp"

#include <cstdio>
#include <thread>

namespace quorvane::tasks {

struct TaskPool::Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<TaskPool::Task> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {

// A worker takes jobs until the pool stops. It holds the shared state, not the
// pool, so detached threads outlive neither their data nor each other.
void work_loop(const std::shared_ptr<TaskPool::Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        ++shared->idle;
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        --shared->idle;
        if (shared->queue.empty()) break;  // stopping with nothing left
        auto job = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "task ended with an error: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "task ended with an unknown error\n");
        }
        // Whatever the task owned goes now, outside the lock, before the
        // thread waits for more work.
        job = nullptr;
        lock.lock();
    }
    --shared->threads;
    shared->wake.notify_all();
}

}  // namespace

TaskPool::TaskPool() : shared_(std::make_shared<Shared>()) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    // Queued work still runs; busy threads finish on their own (they are
    // detached), idle ones leave now.
}

void TaskPool::spawn(Task task) {
    std::unique_lock lock(shared_->mutex);
    shared_->queue.push_back(std::move(task));
    if (shared_->idle >= shared_->queue.size()) {
        shared_->wake.notify_one();
        return;
    }
    ++shared_->threads;
    std::thread([shared = shared_] { work_loop(shared); }).detach();
}

}  // namespace quorvane::tasks
