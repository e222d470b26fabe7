// Measuring helper (not a test): the shell's own work per page call, on the
// in-process test shell, so the figures hold nothing of the engine's.
//   bridge_bench [rounds] [calls per round]
// First the access decision alone, the general URL pattern matcher (the
// reference) beside the one the bridge uses; then on_page_message end to end,
// from the message text to the reply text, for a refused call, an argument
// error, a service command answered on the main thread and a page command
// answered from the task pool. Each round runs every case once, alternating
// the order of the pair round by round; the figures are min, median and max
// of the rounds' nanoseconds per call.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "access/access_policy.hpp"
#include "page/page_bridge.hpp"
#include "quorvane/platform/testing/test_backend.hpp"
#include "run.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

double nanoseconds_per_call(const std::function<void()>& call, int calls) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

struct Figures {
    std::vector<double> rounds;

    double at(double fraction) {
        std::sort(rounds.begin(), rounds.end());
        return rounds[static_cast<std::size_t>(fraction * static_cast<double>(rounds.size() - 1) + 0.5)];
    }
};

// Runs `a` and `b` for `rounds` rounds, `a` first in even rounds and `b`
// first in odd ones, and prints their figures side by side.
void compare(const char* name, const char* a_name, const std::function<void()>& a, const char* b_name,
             const std::function<void()>& b, int rounds, int calls) {
    Figures fa;
    Figures fb;
    nanoseconds_per_call(a, calls / 10 + 1);  // warm up
    nanoseconds_per_call(b, calls / 10 + 1);
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            fa.rounds.push_back(nanoseconds_per_call(a, calls));
            fb.rounds.push_back(nanoseconds_per_call(b, calls));
        } else {
            fb.rounds.push_back(nanoseconds_per_call(b, calls));
            fa.rounds.push_back(nanoseconds_per_call(a, calls));
        }
    }
    const double ma = fa.at(0.5);
    const double mb = fb.at(0.5);
    std::printf("%-34s %-10s %9.0f %9.0f %9.0f   %-10s %9.0f %9.0f %9.0f   %6.2fx\n", name, a_name, fa.at(0), ma,
                fa.at(1), b_name, fb.at(0), mb, fb.at(1), ma / mb);
}

void single(const char* name, const std::function<void()>& call, int rounds, int calls) {
    Figures f;
    nanoseconds_per_call(call, calls / 10 + 1);
    for (int round = 0; round < rounds; ++round) f.rounds.push_back(nanoseconds_per_call(call, calls));
    std::printf("%-34s %-10s %9.0f %9.0f %9.0f\n", name, "", f.at(0), f.at(0.5), f.at(1));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 20000;
    if (rounds < 1 || calls < 1) {
        std::fprintf(stderr, "usage: bridge_bench [rounds] [calls per round]\n");
        return 2;
    }

    platform::testing::TestBackend backend;
    auto app = build_application(application_builder(), backend);
    if (!app) {
        std::fprintf(stderr, "building the application failed: %s\n", app.error().c_str());
        return 1;
    }
    run_application(*app);
    const AppHandle& handle = app->handle;
    const AccessPolicy& policy = handle.config().access_policy;
    const std::string page = handle.config().windows.front().url;

    std::printf("%d rounds of %d calls; nanoseconds per call: min median max\n\n", rounds, calls);
    std::printf("access decision                    %-10s %9s %9s %9s   %-10s %9s %9s %9s   ratio\n", "", "min",
                "median", "max", "", "min", "median", "max");
    struct Decision {
        const char* name;
        CallSite call;
    };
    const Decision decisions[] = {
        {"admitted (hosted page)", {"save_text_file", "main", "main", page, false}},
        {"refused: another site", {"save_text_file", "main", "main", "https://elsewhere.localhost/a?b#c", false}},
        {"refused: ungranted command", {"plugin:dialog|open", "main", "main", page, false}},
        {"refused: local page", {"save_text_file", "main", "main", "quorvane://localhost/index.html", true}},
    };
    for (const auto& [name, call] : decisions) {
        compare(
            name, "reference", [&] { (void)check_access_by_reference(policy, call); }, "bridge",
            [&] { (void)check_access(policy, call); }, rounds, calls);
    }

    // A page that shows ever new addresses: nothing remembered helps.
    std::vector<std::string> addresses;
    for (int i = 0; i < 1000; ++i) addresses.push_back(page + "#" + std::to_string(i));
    std::size_t next = 0;
    const auto fresh = [&] {
        next = (next + 1) % addresses.size();
        return CallSite{"save_text_file", "main", "main", addresses[next], false};
    };
    compare(
        "admitted, new address each call", "reference", [&] { (void)check_access_by_reference(policy, fresh()); },
        "bridge", [&] { (void)check_access(policy, fresh()); }, rounds, calls);

    // A page call end to end: the reply is awaited, playing the main thread.
    std::printf("\non_page_message, to the reply       %-10s %9s %9s %9s\n", "", "min", "median", "max");
    const auto send = [&](const std::string& text) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        on_page_message(handle, platform::PageMessage{"main", page, text, platform::PageReply([answered](auto) {
                                                          answered->store(true, std::memory_order_release);
                                                      })});
        while (!answered->load(std::memory_order_acquire)) backend.drain();
    };
    const std::pair<const char*, std::string> messages[] = {
        {"refused call", R"({"command":"plugin:dialog|open","args":{"options":{}}})"},
        {"argument error", R"({"command":"save_text_file","args":{"suggestedName":"a.txt"}})"},
        {"service command (main thread)", R"({"command":"plugin:notification|is_permission_granted","args":{}})"},
        {"page command (task pool)", R"({"command":"save_text_file","args":{"suggestedName":"a.txt","contents":"x"}})"},
    };
    for (const auto& [name, text] : messages) {
        // Cancelled dialogs pile up in the test shell's record; fewer calls.
        const int n = std::string_view(name).starts_with("page command") ? std::max(1, calls / 20) : calls;
        single(
            name, [&] { send(text); }, rounds, n);
    }
    return 0;
}
