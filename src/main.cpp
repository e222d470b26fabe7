// Process entry: the GTK window shell on Linux.
#include <cstdio>
#include <cstdlib>

#include "quorvane/platform/gtk/gtk_backend.hpp"
#include "run.hpp"

int main() {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    auto backend = quorvane::platform::gtk::make_backend();
    const int status = quorvane::run(*backend);
    // Detached tasks may still hold the window shell; end without unwinding it.
    std::fflush(nullptr);
    std::_Exit(status);
}
