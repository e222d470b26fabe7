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

}  // namespace

std::string missing_key_error(std::string_view command, std::string_view key) {
    return concat("command ", command, " missing required key ", key);
}

std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view why) {
    return concat("invalid args `", key, "` for command `", command, "`: ", why);
}

std::expected<std::string, std::string> string_arg(const Json& args, std::string_view command, std::string_view key) {
    auto value = find_arg(args, command, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) {
        return std::unexpected(invalid_args_error(command, key, type_error(**value, "a string")));
    }
    return (*value)->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> string_list_arg(const Json& args, std::string_view command,
                                                                     std::string_view key) {
    auto value = find_arg(args, command, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_array()) {
        return std::unexpected(invalid_args_error(command, key, type_error(**value, "a sequence")));
    }
    std::vector<std::string> out;
    for (const auto& item : **value) {
        if (!item.is_string()) return std::unexpected(invalid_args_error(command, key, type_error(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace quorvane
