#include "page_commands.hpp"

#include <string_view>
#include <utility>

#include "report_window.hpp"
#include "text_files.hpp"

namespace quorvane {
namespace {

using CommandBody = PageAnswer (*)(const AppHandle&, const PageCall&);

struct CommandEntry {
    std::string_view name;
    CommandBody body;
};

// The application's page commands, by exact, case-sensitive name.
constexpr CommandEntry command_table[] = {
    {"save_text_file", save_text_file},
    {"open_text_file", open_text_file},
    {"open_report_window", open_report_window},
};

}  // namespace

bool dispatch_page_command(const AppHandle& app, PageCall& call) {
    for (const auto& entry : command_table) {
        if (entry.name != call.command) continue;
        app.spawn([body = entry.body, call = std::move(call)](AppHandle task_app) {
            call.respond(body(task_app, call));
        });
        return true;
    }
    return false;
}

}  // namespace quorvane
