// The access policy definition this repository ships, for the tests of the
// access policy.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane::testing_support {

inline nlohmann::json shipped_definition() {
    // The build names the file (a compiler cache may make __FILE__ relative).
    const std::filesystem::path path = QUORVANE_ACCESS_POLICY_FILE;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << path << " does not hold valid JSON";
    return document;
}

}  // namespace quorvane::testing_support
