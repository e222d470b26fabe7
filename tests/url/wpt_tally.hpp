// Counting the cases of one web-platform-tests data file against the list of
// cases the project deliberately does not follow (each with its reason).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace quorvane::wpt {

class Tally {
public:
    // `not_followed` maps a case's key to the reason it is not followed.
    Tally(std::string file, std::map<std::string, std::string> not_followed)
        : file_(std::move(file)), not_followed_(std::move(not_followed)) {}

    // One case: `problem` is empty when it passed. A failing case is a test
    // failure unless its key is listed; `what` describes it for the message.
    void record(const std::string& key, const std::string& problem, const std::string& what) {
        if (problem.empty()) {
            ++passed_;
            if (not_followed_.contains(key)) passing_listed_.insert(key);
            return;
        }
        if (const auto listed = not_followed_.find(key); listed != not_followed_.end()) {
            failing_listed_.insert(key);
            ++not_followed_count_;
            return;
        }
        ++failed_;
        ADD_FAILURE() << file_ << ": " << what << ": " << problem;
    }

    // A case not followed by a stated rule (such as a newer rule of the
    // standard, whose answer the caller checked instead). Counted per rule.
    void record_not_followed(const std::string& rule) {
        ++not_followed_by_rule_[rule];
        ++not_followed_count_;
    }

    std::size_t passed() const { return passed_; }
    std::size_t total() const { return passed_ + failed_ + not_followed_count_; }

    // Every listed case must exist and still fail (a case that now passes
    // comes off the list); prints the figures.
    void finish(std::size_t minimum_cases) {
        for (const auto& [key, reason] : not_followed_) {
            EXPECT_FALSE(passing_listed_.contains(key)) << file_ << ": listed as not followed but passes: " << key;
            EXPECT_TRUE(passing_listed_.contains(key) || failing_listed_.contains(key))
                << file_ << ": listed as not followed but not in the data: " << key;
            if (failing_listed_.contains(key))
                std::cout << file_ << ": not followed: " << key << " (" << reason << ")\n";
        }
        for (const auto& [rule, count] : not_followed_by_rule_) {
            std::cout << file_ << ": " << count << " cases not followed: " << rule << "\n";
        }
        std::cout << file_ << ": " << passed_ << " of " << total() << " cases pass, " << not_followed_count_
                  << " deliberately not followed, " << failed_ << " failures\n";
        EXPECT_GE(total(), minimum_cases) << file_ << " holds fewer cases than expected: truncated data?";
    }

private:
    std::string file_;
    std::map<std::string, std::string> not_followed_;
    std::map<std::string, std::size_t> not_followed_by_rule_;
    std::set<std::string> passing_listed_;
    std::set<std::string> failing_listed_;
    std::size_t passed_ = 0;
    std::size_t failed_ = 0;
    std::size_t not_followed_count_ = 0;
};

}  // namespace quorvane::wpt
