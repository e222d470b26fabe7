// Measuring helper (not a test): what one huge, deeply nested page message
// costs the shell's core in memory and time, beside a small message.
//   bridge_memory_bench [runs]
// Every measurement runs in a child process of its own on the in-process test
// shell: the child starts the application, builds the message text (held as
// the GTK backend holds it on arrival), reads its resident memory, resets its
// peak (/proc/self/clear_refs), hands the message to on_page_message, waits
// for the reply and reports its peak resident memory and the wall time. The
// cases take turns, their order rotated run by run; figures are medians.
// Two rows read a smaller message both ways: as the bridge does, and whole
// before the access check, as it used to (the reference). The last row opens
// a text file of the largest size the open command reads.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "page/page_bridge.hpp"
#include "page/text_files.hpp"
#include "quorvane/platform/testing/test_backend.hpp"
#include "run.hpp"

namespace {

using namespace quorvane;

constexpr const char* elsewhere = "https://elsewhere.localhost/";

// How the message is taken: by the bridge; whole before the access check, as
// the bridge used to (the reference); or, for the open command, by the bridge
// with a file of `size` bytes chosen in its dialog.
enum class Reading { Bridge, WholeFirst, OpenFile };

enum class Command { First, Last, None };

struct Case {
    const char* name;
    std::size_t size;  // message bytes (0 for the small message), or the file's
    Command command;
    bool admitted_page;
    Reading reading;
};

const Case cases[] = {
    {"small message, refused page", 0, Command::First, false, Reading::Bridge},
    {"100 MB nested, refused page", 100'000'000, Command::First, false, Reading::Bridge},
    {"60 MiB nested, refused page", 60u << 20, Command::First, false, Reading::Bridge},
    {"60 MiB nested, command last, refused", 60u << 20, Command::Last, false, Reading::Bridge},
    {"60 MiB nested, admitted page", 60u << 20, Command::First, true, Reading::Bridge},
    {"60 MiB nested, no command", 60u << 20, Command::None, false, Reading::Bridge},
    {"16 MiB nested, refused page", 16u << 20, Command::First, false, Reading::Bridge},
    {"16 MiB nested, read whole first (ref)", 16u << 20, Command::First, false, Reading::WholeFirst},
    {"open_text_file, 64 MiB file (its bound)", max_text_file_bytes, Command::First, true, Reading::OpenFile},
};

struct Figures {
    std::size_t bytes = 0;
    double rest_mib = 0;  // resident before the message is handled (message built)
    double peak_mib = 0;  // peak while it is handled
    double milliseconds = 0;
};

// `save_text_file` with arguments of `size` bytes in all, nested as deep as
// that allows; or the brackets alone.
std::string message_of(const Case& c) {
    if (c.reading == Reading::OpenFile) return R"({"command":"open_text_file","args":{"extensions":[]}})";
    if (c.size == 0) return R"({"command":"save_text_file","args":{"suggestedName":"a.txt","contents":"x"}})";
    const std::string command = R"("command":"save_text_file")";
    const std::size_t depth =
        c.command == Command::None ? c.size / 2 : (c.size - command.size() - std::string(R"({"args":,})").size()) / 2;
    std::string text;
    text.reserve(c.size);
    if (c.command != Command::None) text += c.command == Command::Last ? R"({"args":)" : "{" + command + R"(,"args":)";
    text.append(depth, '[');
    text.append(depth, ']');
    if (c.command != Command::None) text += c.command == Command::Last ? "," + command + "}" : "}";
    return text;
}

double status_mib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    }
    return -1;
}

Figures measure_here(const Case& c, const std::string& file) {
    platform::testing::TestBackend backend;
    auto app = build_application(application_builder(), backend);
    if (!app) {
        std::fprintf(stderr, "building the application failed: %s\n", app.error().c_str());
        std::_Exit(1);
    }
    run_application(*app);
    const std::string page = c.admitted_page ? app->handle.config().windows.front().url : elsewhere;
    std::string text = message_of(c);
    if (c.reading == Reading::OpenFile) backend.queue_file_dialog_answer(std::optional<std::string>(file));
    Figures figures;
    figures.bytes = text.size();
    figures.rest_mib = status_mib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    const auto start = std::chrono::steady_clock::now();
    if (c.reading == Reading::WholeFirst) {
        // What the bridge did before it read the command alone.
        const Json whole = Json::parse(text, nullptr, false);
        if (!whole.is_discarded() && !whole.is_object()) std::_Exit(3);
    } else {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        on_page_message(app->handle,
                        platform::PageMessage{"main", page, std::move(text),
                                              platform::PageReply([answered](auto) { answered->store(true); })});
        while (!answered->load()) backend.drain();
    }
    figures.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    figures.peak_mib = status_mib("VmHWM:");
    return figures;
}

Figures measure_in_child(const Case& c, const std::string& file) {
    int channel[2];
    if (::pipe(channel) != 0) std::_Exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const Figures figures = measure_here(c, file);
        const bool sent = ::write(channel[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        std::_Exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    Figures figures;
    const bool got = ::read(channel[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "measuring \"%s\" failed\n", c.name);
        std::exit(1);
    }
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1) {
        std::fprintf(stderr, "usage: bridge_memory_bench [runs]\n");
        return 2;
    }
    // The file for the open command: text of its largest size, in the temporary folder.
    const std::string file = "/tmp/quorvane-bridge-memory-" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string line(1023, 'x');
        for (std::size_t i = 0; i < max_text_file_bytes / 1024; ++i) out << line << '\n';
    }
    constexpr std::size_t count = std::size(cases);
    std::vector<std::vector<Figures>> figures(count);
    for (int run = 0; run < runs; ++run) {
        for (std::size_t turn = 0; turn < count; ++turn) {
            const std::size_t index = (turn + static_cast<std::size_t>(run)) % count;
            figures[index].push_back(measure_in_child(cases[index], file));
        }
    }
    std::printf("%d runs, medians; peak RSS while the core handles one message, in a process of its own\n\n", runs);
    std::printf("%-40s %12s %10s %10s %12s %10s\n", "message", "bytes", "rest MiB", "peak MiB", "growth MiB",
                "time ms");
    double small_growth = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<double> rest, peak, growth, time;
        for (const auto& f : figures[i]) {
            rest.push_back(f.rest_mib);
            peak.push_back(f.peak_mib);
            growth.push_back(f.peak_mib - f.rest_mib);
            time.push_back(f.milliseconds);
        }
        if (i == 0) small_growth = median(growth);
        std::printf("%-40s %12zu %10.1f %10.1f %12.1f %10.2f\n", cases[i].name, figures[i].front().bytes, median(rest),
                    median(peak), median(growth), median(time));
    }
    std::printf(
        "\ngrowth: peak minus resident before handling (the message itself included in both);"
        " the small message's growth is %.1f MiB\n",
        small_growth);
    return 0;
}
