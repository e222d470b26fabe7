/*
 * Reads string and string-list arguments out of a call's JSON, checking the type before touching
 * the value. Each reader first runs check_string or check_string_list, which look the key up
 * through find_arg and word the failure; only after success does it fetch the value again and copy
 * or move it out. The checks take the arguments as const, so a failed read leaves them unchanged.
 */
#include "page/command_args.hpp"

#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

// How a JSON value is named in a type error, e.g. "integer `5`".
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return concat("boolean `", value.dump(), "`");
        // The JSON library keeps signed and unsigned integers as separate types; the error text
        // does not tell them apart.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return concat("integer `", value.dump(), "`");
        case Json::value_t::number_float:
            return concat("floating point `", value.dump(), "`");
        // No backquotes here, as dump() already puts the text in double quotes.
        case Json::value_t::string:
            return concat("string ", value.dump());
        // Arrays and objects are named without their contents, so a large one does not swell the
        // error text.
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

// The pointer leads into `args` and holds only while that object is alive and the member stays in
// place. A key whose value is null counts as present, so it ends in a type error, not a
// missing-key error.
Result<const Json*> find_arg(const Json& args, std::string_view command, std::string_view key) {
    if (!args.is_object()) return fail(invalid_args_error(command, key, type_error(args, "a map")));
    auto found = args.find(key);
    if (found == args.end()) return fail(missing_key_error(command, key));
    return &*found;
}

// The argument error when `key` is missing or not a string.
Result<void> check_string(const Json& args, std::string_view command, std::string_view key) {
    auto value = find_arg(args, command, key);
    if (!value) return propagate(value);
    if (!(*value)->is_string()) {
        return fail(invalid_args_error(command, key, type_error(**value, "a string")));
    }
    return {};
}

// The argument error when `key` is missing or not an array of strings.
Result<void> check_string_list(const Json& args, std::string_view command, std::string_view key) {
    auto value = find_arg(args, command, key);
    if (!value) return propagate(value);
    if (!(*value)->is_array()) {
        return fail(invalid_args_error(command, key, type_error(**value, "a sequence")));
    }
    // Stops at the first item that is not a string and describes that item, not the list. An empty
    // array passes.
    for (const auto& item : **value) {
        if (!item.is_string()) return fail(invalid_args_error(command, key, type_error(item, "a string")));
    }
    return {};
}

}  // namespace

std::string missing_key_error(std::string_view command, std::string_view key) {
    return concat("command ", command, " missing required key ", key);
}

// For command "notify", key "title" and value 5 the whole text reads: invalid args `title` for
// command `notify`: invalid type: integer `5`, expected a string.
std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view why) {
    return concat("invalid args `", key, "` for command `", command, "`: ", why);
}

Result<std::string> string_arg(const Json& args, std::string_view command, std::string_view key) {
    if (auto checked = check_string(args, command, key); !checked) return propagate(checked);
    // Dereferencing without another test relies on check_string having found the key and a string
    // under it.
    return args.find(key)->get<std::string>();
}

Result<std::string> take_string_arg(Json& args, std::string_view command, std::string_view key) {
    if (auto checked = check_string(args, command, key); !checked) return propagate(checked);
    // The key stays in `args` with a moved-from string, so a second read would still pass the
    // check but could not count on the text.
    return std::move(args.find(key)->get_ref<std::string&>());
}

Result<std::vector<std::string>> string_list_arg(const Json& args, std::string_view command, std::string_view key) {
    if (auto checked = check_string_list(args, command, key); !checked) return propagate(checked);
    std::vector<std::string> out;
    for (const auto& item : *args.find(key)) out.push_back(item.get<std::string>());
    return out;
}

Result<std::vector<std::string>> take_string_list_arg(Json& args, std::string_view command, std::string_view key) {
    if (auto checked = check_string_list(args, command, key); !checked) return propagate(checked);
    std::vector<std::string> out;
    // Moves item by item: the array in `args` keeps its length, and its strings are left
    // moved-from.
    for (auto& item : *args.find(key)) out.push_back(std::move(item.get_ref<std::string&>()));
    return out;
}

}  // namespace quorvane
