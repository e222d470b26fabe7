// Reading the access policy's JSON shapes: the definition at build time and
// the compiled tables at start-up read their objects the same strict way.
#pragma once

#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/support/result.hpp"

namespace quorvane {

// Every key of `object` must be one of `allowed`: a misspelt key is an error,
// never silently ignored.
Result<void> check_keys(const nlohmann::json& object, std::initializer_list<std::string_view> allowed,
                        std::string_view what);

}  // namespace quorvane
