// The new version's side of the restart after an update: taking the
// hand-over from the environment, and reporting on it once the main
// window's page has loaded (on the test backend).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "started_app.hpp"
#include "update/restart_handover.hpp"

namespace quorvane {
namespace {

using testing_support::start_app;

// A socket pair: the end the new version writes to, the one the old reads.
struct Channel {
    UniqueFd theirs;
    UniqueFd ours;
    static Channel make(int type = SOCK_STREAM) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, type, 0, pair), 0);
        return {UniqueFd(pair[0]), UniqueFd(pair[1])};
    }
    // What arrived before the other end was closed (or, if it was not, what
    // arrived by now).
    std::string heard() const {
        std::string text;
        char buffer[64];
        pollfd ready{ours.get(), POLLIN, 0};
        while (poll(&ready, 1, 100) > 0) {
            const ssize_t got = read(ours.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    bool closed() const {
        pollfd ready{ours.get(), POLLIN, 0};
        char byte;
        return poll(&ready, 1, 100) > 0 && read(ours.get(), &byte, 1) == 0;
    }
};

std::optional<RestartHandover> take_with(const std::string& value) {
    setenv(restart_handover_variable, value.c_str(), 1);
    auto taken = RestartHandover::take();
    EXPECT_EQ(std::getenv(restart_handover_variable), nullptr) << "the variable stays behind";
    return taken;
}

TEST(RestartHandover, IsTakenOnlyFromAUnixStreamSocketAndTheVariableRemoved) {
    unsetenv(restart_handover_variable);
    EXPECT_FALSE(RestartHandover::take());

    auto channel = Channel::make();
    const std::string number = std::to_string(channel.theirs.get());
    auto taken = take_with(number);
    ASSERT_TRUE(taken);
    EXPECT_EQ(fcntl(channel.theirs.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    channel.theirs.release();  // the hand-over owns it now

    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    UniqueFd pipe_read(pipe_ends[0]), pipe_write(pipe_ends[1]);
    auto datagrams = Channel::make(SOCK_DGRAM);
    for (const std::string& value :
         {std::string(""), std::string("three"), number + "x", std::string("-1"), std::string("2"),
          std::string("999999"), std::to_string(pipe_write.get()), std::to_string(datagrams.theirs.get())}) {
        EXPECT_FALSE(take_with(value)) << "\"" << value << "\"";
    }
    // What it refused it left open.
    EXPECT_GE(fcntl(pipe_write.get(), F_GETFD), 0);
    EXPECT_GE(fcntl(datagrams.theirs.get(), F_GETFD), 0);
}

TEST(RestartHandover, ReportsOnceWhenTheMainWindowsPageHasLoaded) {
    auto channel = Channel::make();
    RestartHandover handover(std::move(channel.theirs));
    handover.report_loaded();
    handover.report_loaded();
    EXPECT_EQ(channel.heard(), "loaded\n");
    EXPECT_TRUE(channel.closed());

    // An old version that is gone is no failure (and no SIGPIPE).
    auto orphaned = Channel::make();
    orphaned.ours.reset();
    RestartHandover(std::move(orphaned.theirs)).report_loaded();
}

TEST(RestartHandover, TheStartedShellReportsWhenItsPageLoadsAndNotBefore) {
    struct Case {
        const char* name;
        bool loads;
    };
    for (const Case row : {Case{"page loads", true}, Case{"page never loads", false}}) {
        SCOPED_TRACE(row.name);
        auto channel = Channel::make();
        auto started = std::make_unique<testing_support::StartedApp>();
        if (!row.loads) started->backend.fail("page_load", "main", "the host cannot be reached");
        auto app = build_application(application_builder(), started->backend);
        ASSERT_TRUE(app) << app.error();
        started->app = std::move(*app);
        // `run` of the test backend turns the loop until nothing is left.
        run_application(*started->app, RestartHandover(std::move(channel.theirs)));
        if (row.loads) {
            EXPECT_EQ(channel.heard(), "loaded\n");
            EXPECT_TRUE(channel.closed());
        } else {
            EXPECT_EQ(channel.heard(), "");
            EXPECT_FALSE(channel.closed());
        }
    }
}

TEST(RestartHandover, WithoutAMainWindowTheChannelClosesUnreported) {
    auto channel = Channel::make();
    auto started = start_app();
    ASSERT_TRUE(started->backend.close_window("main"));
    started->backend.drain();
    report_when_main_page_loads(started->handle(), RestartHandover(std::move(channel.theirs)));
    EXPECT_EQ(channel.heard(), "");
    EXPECT_TRUE(channel.closed());
}

}  // namespace
}  // namespace quorvane
