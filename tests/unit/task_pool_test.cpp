// The async task pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>

#include "quorvane/tasks/task_pool.hpp"

namespace quorvane::tasks {
namespace {

TEST(TaskPool, BlockingWorkerAnswersItsValueOrItsFailure) {
    TaskPool pool;
    EXPECT_EQ(pool.spawn_blocking([] { return 42; }).get(), 42);
    auto failed = pool.spawn_blocking([]() -> int { throw std::runtime_error("dialog vanished"); }).get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "task failed: dialog vanished");
    EXPECT_TRUE(pool.spawn_blocking([] {}).get().has_value());
}

// Tasks that wait for workers must not starve the pool: every waiting task
// still gets its worker.
TEST(TaskPool, WaitingTasksNeverStarveTheirWorkers) {
    TaskPool pool;
    constexpr int tasks = 40;
    std::latch all_started(tasks);
    std::latch done(tasks);
    std::atomic<int> answered = 0;
    for (int i = 0; i < tasks; ++i) {
        pool.spawn([&] {
            all_started.count_down();
            all_started.wait();  // every task is busy before any worker is asked for
            if (pool.spawn_blocking([] { return 1; }).get() == 1) ++answered;
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(answered.load(), tasks);
}

// A task that throws still lets go of what it owns (such as a page call's
// answer, which then answers by itself), and the pool goes on.
TEST(TaskPool, AThrowingTaskReleasesWhatItOwns) {
    struct Owned {
        std::promise<void> released;
        ~Owned() { released.set_value(); }
    };
    TaskPool pool;
    auto owned = std::make_unique<Owned>();
    auto released = owned->released.get_future();
    testing::internal::CaptureStderr();
    pool.spawn([owned = std::move(owned)] { throw std::runtime_error("disk vanished"); });
    EXPECT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(pool.spawn_blocking([] { return 7; }).get(), 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "task ended with an error: disk vanished\n");
}

}  // namespace
}  // namespace quorvane::tasks
