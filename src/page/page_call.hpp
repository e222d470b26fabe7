// One admitted call from a page, as the commands receive it.
#pragma once

#include <string>

#include "page/call_reply.hpp"
#include "page/command_args.hpp"

namespace quorvane {

struct PageCall {
    std::string command;
    Json args;
    std::string window;  // label of the calling window (and of its webview)
    CallReply reply;     // answers the page; see CallReply
};

}  // namespace quorvane
