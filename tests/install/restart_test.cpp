// The restart after an update with real processes and folders: the new
// version's trial (children that report, exit, crash, hang, ignore being
// asked to end, close or misuse the hand-over), and the whole restart, which
// keeps the new bundle or puts the previous one back and starts it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "install/bundle_install.hpp"
#include "install/previous_bundle.hpp"
#include "package_maker.hpp"
#include "quorvane/text/concat.hpp"
#include "update/new_version_trial.hpp"
#include "update/restart.hpp"

namespace quorvane {
namespace {

using namespace install_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = TrialOutcome::Kind;

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_script(const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, static_cast<fs::perms>(0755));
}

bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

class Trial : public ::testing::Test {
protected:
    void SetUp() override { root_ = new_test_folder("trial-test-"); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Runs `body` as the new version; its process id is in root_/pid once
    // it has started.
    TrialOutcome run(const std::string& body, TrialLimits limits = {5s},
                     const std::vector<std::string>& arguments = {}) {
        const fs::path program = root_ / "bin" / "quorvane-shell";
        write_script(program, concat("echo $$ > '", (root_ / "pid").string(), "'\n", body));
        return try_new_version(program.string(), arguments, limits);
    }
    pid_t child_pid() const { return std::stoi(read_text(root_ / "pid")); }

    fs::path root_;
};

TEST_F(Trial, EndsWithWhatTheNewVersionDid) {
    const struct {
        const char* name;
        const char* body;
        Kind kind;
        int code;
    } cases[] = {
        {"exits at start", "exit 3", Kind::Exited, 3},
        {"crashes at start", "kill -SEGV $$", Kind::Signalled, SIGSEGV},
        {"reports, then exits at once", "printf 'loaded\\n' >&3; exit 4", Kind::Reported, 0},
        {"closes the hand-over", "exec 3>&-; exec sleep 30", Kind::Silent, 0},
        {"writes something else", "printf 'ready\\n' >&3; exec sleep 30", Kind::Silent, 0},
        {"hangs", "exec sleep 30", Kind::TimedOut, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Time enough to tell a silent version from one that hangs.
        const auto outcome = run(row.body, {row.kind == Kind::TimedOut ? 700ms : 5000ms});
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(outcome.code, row.code);
        // Whatever did not report is gone and reaped.
        if (outcome.kind != Kind::Reported) {
            EXPECT_FALSE(process_exists(child_pid()));
        }
    }
}

TEST_F(Trial, AVersionThatReportedLivesOn) {
    const auto outcome = run("printf 'loa' >&3; sleep 0.2; printf 'ded\\n' >&3; exec sleep 30");
    EXPECT_EQ(outcome.kind, Kind::Reported);
    const pid_t child = child_pid();
    EXPECT_TRUE(process_exists(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(Trial, AVersionThatWillNotEndIsMadeTo) {
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = run("trap '' TERM; exec sleep 30", {300ms, 300ms});
    EXPECT_EQ(outcome.kind, Kind::TimedOut);
    EXPECT_FALSE(process_exists(child_pid()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(Trial, TheNewVersionGetsItsArgumentsTheHandOverAndNothingElse) {
    // A descriptor this process leaves open on exec, and a hand-over of its own.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    setenv("QUORVANE_RESTART_HANDOVER", "99", 1);
    const auto outcome = run(concat("[ \"$1\" = --flag ] && [ \"$2\" = 'two words' ] || exit 5\n",
                                    "[ \"$QUORVANE_RESTART_HANDOVER\" = 3 ] || exit 6\n",
                                    "[ \"$(env | grep -c '^QUORVANE_RESTART_HANDOVER=')\" = 1 ] || exit 7\n",
                                    "[ -e /dev/fd/", leaked, " ] && exit 8\n", "printf 'loaded\\n' >&3"),
                             {5s}, {"--flag", "two words"});
    unsetenv("QUORVANE_RESTART_HANDOVER");
    close(leaked);
    EXPECT_EQ(outcome.kind, Kind::Reported) << "exit status " << outcome.code;
}

TEST_F(Trial, AVersionThatCannotBeStartedSaysWhy) {
    const auto outcome = try_new_version((root_ / "missing").string(), {}, {5s});
    EXPECT_EQ(outcome.kind, Kind::NotStarted);
    EXPECT_EQ(outcome.error,
              concat("cannot start ", (root_ / "missing").string(), ": No such file or directory (os error 2)"));
}

TEST(TrialText, SaysWhatWentWrong) {
    const struct {
        TrialOutcome outcome;
        TrialLimits limits;
        const char* text;
    } cases[] = {
        {{Kind::Exited, 3, {}}, {60s}, "the new version exited with status 3 before its page loaded"},
        {{Kind::Signalled, SIGSEGV, {}},
         {60s},
         "the new version was ended by signal 11 (Segmentation fault) before its page loaded"},
        {{Kind::TimedOut, 0, {}}, {60s}, "the new version did not load its page within 60 seconds"},
        {{Kind::TimedOut, 0, {}}, {300ms}, "the new version did not load its page within 300 milliseconds"},
        {{Kind::Silent, 0, {}}, {60s}, "the new version closed its hand-over before its page loaded"},
        {{Kind::NotStarted, 0, "cannot start /x: No such file or directory (os error 2)"},
         {60s},
         "the new version could not be started: cannot start /x: No such file or directory (os error 2)"},
    };
    for (const auto& row : cases) EXPECT_EQ(describe_failed_trial(row.outcome, row.limits), row.text);
}

// A bundle whose shell is a script: the installed 1.0.0 notes that it ran
// (and with which arguments) in root/ran; the new version is `new_body`.
class Restart : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = new_test_folder("restart-test-");
        bundle_ = root_ / "apps" / "app";
        write_script(bundle_ / "bin" / "quorvane-shell", concat("echo \"old $*\" > '", ran().string(), "'"));
        old_listing_ = tree_listing(bundle_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path ran() const { return root_ / "ran"; }

    // Installs a new version whose shell runs `new_body`; `observe` sees
    // the installation's steps.
    void install(const std::string& new_body, std::function<void(std::string_view)> observe = {}) {
        const std::string package =
            make_package({directory_entry("top"), directory_entry("top/bin"),
                          file_entry("top/bin/quorvane-shell", "#!/bin/sh\n" + new_body + "\n", 0755)});
        auto installed = install_bundle({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()},
                                        bundle_, {.keep_previous = true, .observe = std::move(observe)});
        ASSERT_TRUE(installed) << installed.error();
        previous_ = *installed;
        new_listing_ = tree_listing(bundle_);
    }

    struct Ended {
        int status;
        std::string standard_error;
    };
    // Restarts as the installing process does once its loop has ended, in a
    // child of its own (which the previous version replaces).
    Ended restart(TrialLimits limits) {
        const fs::path errors = root_ / "stderr";
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            _exit(restart_into_new_version({bundle_, {"--was", "given"}, limits, previous_}));
        }
        int status = 0;
        waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(errors)};
    }

    std::vector<std::string> beside_bundle() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(bundle_.parent_path()))
            names.push_back(item.path().filename().string());
        return names;
    }

    fs::path root_;
    fs::path bundle_;
    std::string old_listing_;
    std::string new_listing_;
    PreviousBundle previous_;  // what the installation kept
};

TEST_F(Restart, ANewVersionThatLoadsIsKeptAndThePreviousRemoved) {
    install("printf 'loaded\\n' >&3");
    const auto ended = restart({5s});
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.standard_error, "");
    EXPECT_EQ(tree_listing(bundle_), new_listing_);
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"});
    EXPECT_FALSE(fs::exists(ran()));
}

TEST_F(Restart, ANewVersionThatDoesNotLoadIsRolledBackAndThePreviousStartsAgain) {
    const struct {
        const char* name;
        const char* body;
        const char* why;
    } cases[] = {
        {"exits", "exit 3", "the new version exited with status 3 before its page loaded"},
        {"hangs", "exec sleep 30", "the new version did not load its page within 500 milliseconds"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove(ran());
        install(row.body);
        const auto ended = restart({500ms});
        // The previous version ran in the restarting process's place, with its arguments.
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(read_text(ran()), "old --was given\n");
        EXPECT_EQ(ended.standard_error, concat("update rolled back: ", row.why,
                                               "; the previous version is back in place and starts again\n"));
        EXPECT_EQ(tree_listing(bundle_), old_listing_);
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{"app"});
    }
}

// The rollback runs only the folder this installation kept: another folder
// found in its place (put there by another program, or by another user) is
// neither put back nor run, nor removed after a good start; one line says so.
TEST_F(Restart, OnlyTheFolderThisInstallationKeptIsPutBack) {
    const fs::path kept = previous_bundle(bundle_);
    const std::string refused =
        "update not rolled back: the new version exited with status 3 before its page loaded, and the previous "
        "version could not be put back: ";
    const struct {
        const char* name;
        bool needs_root;
        std::function<void()> change;  // what happens to the kept bundle during the trial
        std::string reason;
    } rows[] = {
        {"another folder in its place", false,
         [&] {
             fs::rename(kept, root_ / "moved-away");
             fs::create_directories(kept);
             fs::copy(root_ / "moved-away", kept, fs::copy_options::recursive);
         },
         concat(kept.string(),
                " is another folder than the previous bundle this installation kept there, so it is "
                "not put back")},
        {"the kept folder given to another user", true, [&] { ASSERT_EQ(lchown(kept.c_str(), 65534, 65534), 0); },
         concat(kept.string(),
                " belongs to the user with id 65534, but the previous bundle this installation kept "
                "there belonged to the user with id ",
                getuid(), ", so it is not put back")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && getuid() != 0) {
            std::cout << "skipped " << row.name << ": needs root to give a folder to another user\n";
            continue;
        }
        fs::remove(ran());
        install("exit 3");
        ASSERT_EQ(previous_.kind, PreviousBundle::Kind::Kept);
        row.change();
        const std::string planted = tree_listing(kept);
        const auto ended = restart({5s});
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(ended.standard_error, refused + row.reason + "\n");
        EXPECT_EQ(tree_listing(bundle_), new_listing_);
        EXPECT_EQ(tree_listing(kept), planted);
        EXPECT_FALSE(fs::exists(ran())) << "the folder found in the kept bundle's place was run";
        fs::remove_all(root_ / "moved-away");
    }

    // After a good start, a folder that is not the kept one stays.
    install("printf 'loaded\\n' >&3");
    fs::rename(kept, root_ / "moved-away");
    fs::create_directories(kept);
    const auto ended = restart({5s});
    EXPECT_EQ(ended.status, 0);
    EXPECT_TRUE(fs::exists(kept));
}

// Nothing to put back: the kept bundle is gone, or could not be kept at all
// (which the installation tells the rollback); its line says which.
TEST_F(Restart, WithoutAPreviousVersionNothingIsPutBack) {
    const fs::path folder = previous_bundle_folder(bundle_);
    const struct {
        const char* name;
        std::function<void(std::string_view)> during_install;
        PreviousBundle::Kind kind;
        std::function<void()> after_install;
        std::string reason;
    } rows[] = {
        {"the kept bundle removed",
         {},
         PreviousBundle::Kind::Kept,
         [&] { ASSERT_TRUE(discard_previous_bundle(bundle_)); },
         concat("no previous version is kept beside ", bundle_.string())},
        // Something takes the kept bundle's folder name just before it is kept.
        {"the previous bundle not kept",
         [&](std::string_view step) {
             if (step == "swapped") std::ofstream(folder) << "in the way";
         },
         PreviousBundle::Kind::Lost, [] {},
         concat("the installation could not keep it: could not create ", folder.string(),
                ": File exists (os error 17)")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(ran());
        install("exit 3", row.during_install);
        ASSERT_EQ(previous_.kind, row.kind);
        row.after_install();
        const auto ended = restart({5s});
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(ended.standard_error,
                  concat("update not rolled back: the new version exited with status 3 before its page loaded, and "
                         "the previous version could not be put back: ",
                         row.reason, "\n"));
        EXPECT_EQ(tree_listing(bundle_), new_listing_);
        EXPECT_FALSE(fs::exists(ran()));
    }
}

TEST_F(Restart, APlanNeedsAStartableNewVersion) {
    auto plan = plan_restart(bundle_);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->bundle, bundle_);
    EXPECT_GE(plan->limits.report_within, 1s);
    fs::permissions(bundle_ / "bin" / "quorvane-shell", static_cast<fs::perms>(0644));
    auto refused = plan_restart(bundle_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              concat("cannot start ", (bundle_ / "bin" / "quorvane-shell").string(), ": Permission denied"));
}

}  // namespace
}  // namespace quorvane
