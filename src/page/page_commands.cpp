#include "page/page_commands.hpp"

#include <string_view>
#include <utility>

#include "page/forced_failure.hpp"
#include "page/report_window.hpp"
#include "page/text_files.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {
namespace {

// Runs a command body; an exception it throws becomes its failure answer.
template <typename Body>
PageAnswer run_command(const PageCall& call, Body&& body) {
    try {
        check_forced_failure(call);
        return body();
    } catch (...) {
        return fail(command_failed(call.command, std::current_exception()));
    }
}

// Starts one command: its arguments are read here, on the main thread, so
// that wrong ones are answered at once; only a call whose arguments are
// right goes on to a detached task, which runs the body and answers.
template <auto read_args, auto body>
void start_command(const AppHandle& app, PageCall& call) {
    auto args = read_args(call);
    if (!args) {
        call.reply.answer(propagate(std::move(args)));
        return;
    }
    app.spawn([call = std::move(call), args = std::move(*args)](AppHandle task_app) mutable {
        if (forced_silence(call)) return;  // the reply goes unanswered with the task
        call.reply.answer(run_command(call, [&] { return body(task_app, call, args); }));
    });
}

struct CommandEntry {
    std::string_view name;
    void (*start)(const AppHandle&, PageCall&);
};

// The application's page commands, by exact, case-sensitive name.
constexpr CommandEntry command_table[] = {
    {"save_text_file", start_command<read_save_text_file_args, save_text_file>},
    {"open_text_file", start_command<read_open_text_file_args, open_text_file>},
    {"open_report_window", start_command<read_report_window_args, open_report_window>},
};

}  // namespace

bool dispatch_page_command(const AppHandle& app, PageCall& call) {
    for (const auto& entry : command_table) {
        if (entry.name != call.command) continue;
        entry.start(app, call);
        return true;
    }
    return false;
}

}  // namespace quorvane
