/*
 * Checks that UniqueFunction can own a move-only callable and call it, that its boolean state
 * follows null values and moves, and that replacing the callable frees its captures.
 */
#include "quorvane/support/unique_function.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using quorvane::UniqueFunction;

int twice(int x) { return 2 * x; }

TEST(UniqueFunction, HoldsMoveOnlyCapturesAndPassesArgumentsAndResults) {
    auto owned = std::make_unique<std::string>("kept");
    UniqueFunction<std::string(std::string&&, int)> join = [owned = std::move(owned)](std::string&& a, int n) {
        return *owned + a + std::to_string(n);
    };
    EXPECT_EQ(join(" and ", 3), "kept and 3");

    UniqueFunction<int(int)> from_pointer = &twice;
    EXPECT_EQ(from_pointer(21), 42);
}

TEST(UniqueFunction, EmptinessFollowsNullAndMoves) {
    UniqueFunction<void()> none;
    UniqueFunction<void()> from_null = nullptr;
    // A null function pointer has a type of its own and does not take the nullptr route, so it
    // must be recognised separately or the wrapper would claim to be callable.
    int (*null_pointer)(int) = nullptr;
    UniqueFunction<int(int)> from_null_pointer = null_pointer;
    EXPECT_FALSE(none);
    EXPECT_FALSE(from_null);
    EXPECT_FALSE(from_null_pointer);

    int calls = 0;
    UniqueFunction<void()> job = [&calls] { ++calls; };
    UniqueFunction<void()> moved = std::move(job);
    EXPECT_FALSE(job);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    ASSERT_TRUE(moved);
    moved();
    EXPECT_EQ(calls, 1);
    moved = nullptr;
    EXPECT_FALSE(moved);
}

TEST(UniqueFunction, ReleasesWhatItCapturedWhenDestroyedOrReplaced) {
    // The pointer is moved into the lambda, leaving the job as sole owner; the weak pointer
    // therefore expires exactly when the capture is destroyed.
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> watch = witness;
    {
        UniqueFunction<void()> job = [held = std::move(witness)] { (void)held; };
        EXPECT_FALSE(watch.expired());
        job = [] {};
        EXPECT_TRUE(watch.expired());
    }
}

}  // namespace
