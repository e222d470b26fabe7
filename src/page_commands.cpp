#include "page_commands.hpp"

#include <string_view>
#include <utility>

#include "forced_failure.hpp"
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

// Runs a command body; an exception it throws becomes its failure answer.
PageAnswer run_command(CommandBody body, const AppHandle& app, const PageCall& call) {
    try {
        check_forced_failure(call);
        return body(app, call);
    } catch (...) {
        return std::unexpected(command_failed(call.command, std::current_exception()));
    }
}

}  // namespace

bool dispatch_page_command(const AppHandle& app, PageCall& call) {
    for (const auto& entry : command_table) {
        if (entry.name != call.command) continue;
        app.spawn([body = entry.body, call = std::move(call)](AppHandle task_app) mutable {
            if (forced_silence(call)) return;  // the reply goes unanswered with the task
            call.reply.answer(run_command(body, task_app, call));
        });
        return true;
    }
    return false;
}

}  // namespace quorvane
