// The shell as a version that cannot start, for the end-to-end test of the
// rollback after an update; built as 1.1.0 beside the test's good 1.1.0 and
// never part of a bundle or a release. The test chooses what goes wrong in
// the environment of the version that installs it, which the restart hands
// on:
//   QUORVANE_TEST_BROKEN_START=exit  ends with status 3 before it does anything
//   QUORVANE_TEST_BROKEN_START=hang  stops its main thread before its page loads
// Without it, it is the shell as it is.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "quorvane/platform/gtk/gtk_backend.hpp"
#include "run.hpp"

int main() {
    auto handover = quorvane::RestartHandover::take();
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const char* chosen = std::getenv("QUORVANE_TEST_BROKEN_START");
    const std::string_view broken = chosen != nullptr ? chosen : "";
    if (broken == "exit") {
        std::fprintf(stderr, "broken test build: ending at start\n");
        return 3;
    }
    auto backend = quorvane::platform::gtk::make_backend();
    // The first job of the loop never returns: the window may be there, its
    // page never loads.
    if (broken == "hang")
        backend->post([] {
            for (;;) pause();
        });
    const int status = quorvane::run(*backend, std::move(handover));
    std::fflush(nullptr);
    std::_Exit(status);
}
