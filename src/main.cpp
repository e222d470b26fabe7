// Process entry: the GTK window shell on Linux. The one command-line option,
// `--version`, prints the product name and version and opens no window. A
// process started by the restart after an update takes over the hand-over
// the previous version left it (restart_handover.hpp).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "quorvane/platform/gtk/gtk_backend.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::printf("%s\n", quorvane::version_line().c_str());
        return 0;
    }
    // Before any thread starts: it changes the environment.
    auto handover = quorvane::RestartHandover::take();
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    auto backend = quorvane::platform::gtk::make_backend();
    const int status = quorvane::run(*backend, std::move(handover));
    // Detached tasks may still hold the window shell; end without unwinding it.
    std::fflush(nullptr);
    std::_Exit(status);
}
