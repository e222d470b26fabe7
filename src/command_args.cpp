#include "command_args.hpp"

#include "text.hpp"

namespace quorvane {
namespace {

// How a JSON value is named in a type error, e.g. "integer `5`".
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return concat("boolean `", value.dump(), "`");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return concat("integer `", value.dump(), "`");
        case Json::value_t::number_float:
            return concat("floating point `", value.dump(), "`");
        case Json::value_t::string:
            return concat("string ", value.dump());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string type_error(const Json& value, std::string_view expected) {
    return concat("invalid type: ", describe(value), ", expected ", expected);
}

std::expected<const Json*, std::string> find_arg(const Json& args, std::string_view command, std::string_view key) {
    if (!args.is_object()) return std::unexpected(invalid_args_error(command, key, type_error(args, "a map")));
    auto found = args.find(key);
    if (found == args.end()) return std::unexpected(missing_key_error(command, key));
    return &*found;
}

// The argument error when `key` is missing or not a string.
std::expected<void, std::string> check_string(const Json& args, std::string_view command, std::string_view key) {
    auto value = find_arg(args, command, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) {
        return std::unexpected(invalid_args_error(command, key, type_error(**value, "a string")));
    }
    return {};
}

// The argument error when `key` is missing or not an array of strings.
std::expected<void, std::string> check_string_list(const Json& args, std::string_view command, std::string_view key) {
    auto value = find_arg(args, command, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_array()) {
        return std::unexpected(invalid_args_error(command, key, type_error(**value, "a sequence")));
    }
    for (const auto& item : **value) {
        if (!item.is_string()) return std::unexpected(invalid_args_error(command, key, type_error(item, "a string")));
    }
    return {};
}

}  // namespace

std::string missing_key_error(std::string_view command, std::string_view key) {
    return concat("command ", command, " missing required key ", key);
}

std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view why) {
    return concat("invalid args `", key, "` for command `", command, "`: ", why);
}

std::expected<std::string, std::string> string_arg(const Json& args, std::string_view command, std::string_view key) {
    if (auto checked = check_string(args, command, key); !checked) return std::unexpected(checked.error());
    return args.find(key)->get<std::string>();
}

std::expected<std::string, std::string> take_string_arg(Json& args, std::string_view command, std::string_view key) {
    if (auto checked = check_string(args, command, key); !checked) return std::unexpected(checked.error());
    return std::move(args.find(key)->get_ref<std::string&>());
}

std::expected<std::vector<std::string>, std::string> string_list_arg(const Json& args, std::string_view command,
                                                                     std::string_view key) {
    if (auto checked = check_string_list(args, command, key); !checked) return std::unexpected(checked.error());
    std::vector<std::string> out;
    for (const auto& item : *args.find(key)) out.push_back(item.get<std::string>());
    return out;
}

std::expected<std::vector<std::string>, std::string> take_string_list_arg(Json& args, std::string_view command,
                                                                          std::string_view key) {
    if (auto checked = check_string_list(args, command, key); !checked) return std::unexpected(checked.error());
    std::vector<std::string> out;
    for (auto& item : *args.find(key)) out.push_back(std::move(item.get_ref<std::string&>()));
    return out;
}

}  // namespace quorvane
