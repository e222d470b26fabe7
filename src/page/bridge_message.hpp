// Reading a page's message to the shell in two steps: first the command name
// alone, enough for the access decision, then, only for a call the policy
// admitted, the arguments. Any site shown in a window can send a message, so a
// refused one costs no more than finding its command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "page/command_args.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

// How deep a call's arguments may nest: the arguments object is level 1.
// The commands take flat objects of strings (a notification's options one
// level further), so 64 leaves room for any real use while a message of
// brackets cannot make the shell build a tree of millions of levels.
inline constexpr std::size_t max_argument_depth = 64;

// The message's command name, read without reading its arguments: a text
// larger than the bridge's limit is refused at once, and a message that is
// not an object with a string `command` gets the bridge's texts for that.
Result<std::string> read_message_command(std::string_view text);

// The arguments of a message whose command `read_message_command` gave and
// the policy admitted (an empty object when it has none): the whole message is
// read now, with its nesting bounded, and one `command` only.
Result<Json> read_message_args(std::string_view text, std::string_view command);

}  // namespace quorvane
