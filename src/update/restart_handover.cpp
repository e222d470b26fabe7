/*
 * Takes over the inherited restart channel and reports on it once the main window's page has
 * loaded. The descriptor number comes from the environment and is owned only after its checks
 * pass. The page listener then holds the channel until the report closes it.
 */
#include "update/restart_handover.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/window_labels.hpp"

namespace quorvane {

namespace {

bool is_unix_stream_socket(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    int value = 0;
    socklen_t size = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size) != 0 || value != SOCK_STREAM) return false;
    // getsockopt overwrites `size` with the length it stored, so it is set again before the next
    // call.
    size = sizeof value;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &size) == 0 && value == AF_UNIX;
}

}  // namespace

std::optional<RestartHandover> RestartHandover::take() {
    const char* value = std::getenv(restart_handover_variable);
    if (value == nullptr) return std::nullopt;
    // Copied first, because removing the variable may invalidate the pointer from getenv.
    const std::string text = value;
    unsetenv(restart_handover_variable);
    int fd = -1;
    // The number must fill the whole text: for "3x" parsing stops before the end, and the value is
    // refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // Never a standard stream.
    if (error != std::errc{} || end != text.data() + text.size() || fd <= STDERR_FILENO) return std::nullopt;
    // Fails for a number that is not an open descriptor.
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || !is_unix_stream_socket(fd)) return std::nullopt;
    fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return RestartHandover(UniqueFd(fd));
}

void RestartHandover::report_loaded() {
    if (!channel_) return;
    std::string_view rest = restart_report;
    while (!rest.empty()) {
        // MSG_NOSIGNAL: an old version that is gone must not end this one.
        const ssize_t sent = send(channel_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        // A stream socket may take only part of the text; the loop sends what remains.
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Closes after a failed send too, which is what makes later calls return at the first line.
    channel_.reset();
}

void report_when_main_page_loads(const AppHandle& app, RestartHandover handover) {
    // Shared ownership keeps the channel open for as long as the listener may still need it.
    auto shared = std::make_shared<RestartHandover>(std::move(handover));
    (void)app.shell().listen(main_window_label, [shared](const platform::WindowEvent& event) {
        if (event.kind == platform::WindowEvent::Kind::PageLoaded) shared->report_loaded();
    });
}

}  // namespace quorvane
