#include "page/text_files.hpp"

#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/upper_case.hpp"
#include "quorvane/text/utf8.hpp"
#include "shell/dialog_wait.hpp"

namespace quorvane {
namespace {

std::string last_component(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

platform::FileDialogRequest save_dialog_for(std::string_view suggested_name) {
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogKind::Save;
    const std::size_t separator = suggested_name.find_last_of("/\\");
    const std::string_view name =
        separator == std::string_view::npos ? suggested_name : suggested_name.substr(separator + 1);
    request.file_name = std::string(name);
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string_view::npos) {
        const std::string extension(name.substr(dot + 1));
        request.filters.push_back({text::upper_case(extension), {extension}});
    }
    return request;
}

platform::FileDialogRequest open_dialog_for(const std::vector<std::string>& extensions) {
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogKind::OpenFile;
    if (!extensions.empty()) request.filters.push_back({"Supported", extensions});
    return request;
}

Result<platform::FileDialogAnswer> ask_file_dialog(const AppHandle& app, platform::FileDialogRequest request) {
    return await_dialog<platform::FileDialogAnswer>(
        app, [request = std::move(request)](platform::Backend& shell, auto done) {
            shell.show_file_dialog(request, std::move(done));
        });
}

Result<SaveTextFileArgs> read_save_text_file_args(PageCall& call) {
    auto suggested = take_string_arg(call.args, call.command, "suggestedName");
    if (!suggested) return propagate(suggested);
    auto contents = take_string_arg(call.args, call.command, "contents");
    if (!contents) return propagate(contents);
    return SaveTextFileArgs{std::move(*suggested), std::move(*contents)};
}

Result<OpenTextFileArgs> read_open_text_file_args(PageCall& call) {
    auto extensions = take_string_list_arg(call.args, call.command, "extensions");
    if (!extensions) return propagate(extensions);
    return OpenTextFileArgs{std::move(*extensions)};
}

PageAnswer save_text_file(const AppHandle& app, const PageCall&, const SaveTextFileArgs& args) {
    auto answer = ask_file_dialog(app, save_dialog_for(args.suggested_name));
    if (!answer) return propagate(answer);
    if (!*answer) return fail(answer->error());
    const std::optional<std::string>& path = **answer;
    if (!path) return Json(nullptr);
    if (auto written = write_whole_file(*path, args.contents); !written) return propagate(written);
    return Json(text::lossy_utf8(*path));
}

PageAnswer open_text_file(const AppHandle& app, const PageCall&, const OpenTextFileArgs& args) {
    auto answer = ask_file_dialog(app, open_dialog_for(args.extensions));
    if (!answer) return propagate(answer);
    if (!*answer) return fail(answer->error());
    const std::optional<std::string>& path = **answer;
    if (!path) return Json(nullptr);
    const std::string name = text::lossy_utf8(last_component(*path));
    auto contents = read_regular_file(*path, max_text_file_bytes, name);
    if (!contents) return propagate(contents);
    if (!text::is_valid_utf8(*contents)) return fail("stream did not contain valid UTF-8");
    Json result = Json::object();
    result["name"] = name;
    result["contents"] = std::move(*contents);
    return result;
}

}  // namespace quorvane
