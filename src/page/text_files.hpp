// The text file commands: the page hands over a text to save, or asks for a
// text file to open, each through a native file dialog.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "page/page_call.hpp"
#include "quorvane/platform/types.hpp"
#include "quorvane/support/result.hpp"
#include "shell/app.hpp"

namespace quorvane {

// The save dialog for a suggested name: the part after the last "/" or "\"
// is proposed, and its extension (after the last ".") becomes the only filter.
platform::FileDialogRequest save_dialog_for(std::string_view suggested_name);

// The open dialog for a list of extensions: one "Supported" filter, or none.
platform::FileDialogRequest open_dialog_for(const std::vector<std::string>& extensions);

// The commands' arguments, read on the main thread before a command starts
// (moved out of the call's), so that wrong ones are answered at once.
struct SaveTextFileArgs {
    std::string suggested_name;
    std::string contents;
};
struct OpenTextFileArgs {
    std::vector<std::string> extensions;
};
Result<SaveTextFileArgs> read_save_text_file_args(PageCall& call);
Result<OpenTextFileArgs> read_open_text_file_args(PageCall& call);

// The largest file `open_text_file` reads: as large as the largest message a
// page can send, so a text the page opened fits back into `save_text_file`
// (but for its escapes). The answer is copied on its way to the page (the
// reply's JSON text, the engine's strings in each process), so a file costs
// several times its size until the page has it: about four times in the core
// alone (bench/bridge_memory_bench.cpp), which at this bound stays within
// what any desktop machine has to spare.
inline constexpr std::size_t max_text_file_bytes = std::size_t{64} << 20;

PageAnswer save_text_file(const AppHandle& app, const PageCall& call, const SaveTextFileArgs& args);
PageAnswer open_text_file(const AppHandle& app, const PageCall& call, const OpenTextFileArgs& args);

// Shows a file dialog on the main thread from a blocking worker of the pool
// and waits for the answer. Call it from a task.
Result<platform::FileDialogAnswer> ask_file_dialog(const AppHandle& app, platform::FileDialogRequest request);

}  // namespace quorvane
