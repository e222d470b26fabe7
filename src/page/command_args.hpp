// Reading a page command's arguments, with the bridge's argument errors.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/support/result.hpp"

namespace quorvane {

using Json = nlohmann::ordered_json;

// "command {} missing required key {}".
std::string missing_key_error(std::string_view command, std::string_view key);

// "invalid args `{}` for command `{}`: {}".
std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view why);

// Reads `key` of the arguments object as a string or a list of strings.
Result<std::string> string_arg(const Json& args, std::string_view command, std::string_view key);
Result<std::vector<std::string>> string_list_arg(const Json& args, std::string_view command, std::string_view key);

// The same, moving the value out of `args` instead of copying it, for a
// command that reads each argument once: a long text is not copied.
Result<std::string> take_string_arg(Json& args, std::string_view command, std::string_view key);
Result<std::vector<std::string>> take_string_list_arg(Json& args, std::string_view command, std::string_view key);

}  // namespace quorvane
