#include "page_commands.hpp"

#include <string_view>
#include <utility>

namespace quorvane {
namespace {

using CommandBody = PageAnswer (*)(const AppHandle&, const PageCall&);

struct CommandEntry {
    std::string_view name;
    CommandBody body;
};

// The application's page commands join this table as they are built.
constexpr CommandEntry command_table[] = {
    {"", nullptr},
};

}  // namespace

bool dispatch_page_command(const AppHandle& app, PageCall& call) {
    for (const auto& entry : command_table) {
        if (entry.body == nullptr || entry.name != call.command) continue;
        app.spawn([body = entry.body, call = std::move(call)](AppHandle task_app) {
            call.respond(body(task_app, call));
        });
        return true;
    }
    return false;
}

}  // namespace quorvane
