// The macOS privileged replacement as text: the shell command run by a real
// sh against hostile bundle names, and the AppleScript literal around it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/admin_script.hpp"
#include "quorvane/text/concat.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvane::applescript_literal;
using quorvane::replacement_admin_script;
using quorvane::replacement_command;
using quorvane::shell_quoted;

// Names a hostile folder could have: every character must stay literal.
const std::vector<std::string> hostile_names = {
    "Tessarine.app",
    "it's here.app",
    "'",
    "''.app",
    "a b\tc.app",
    "$HOME.app",
    "${IFS}x$((1+1)).app",
    "`touch INJECTED`.app",
    "$(touch INJECTED).app",
    "x'; touch INJECTED; echo '.app",
    "x\"; touch INJECTED; echo \".app",
    "line\nbreak\r.app",
    "\\back\\slash\\\\.app",
    "-rf.app",
    "*.app",
    "semi;colon&amp|pipe>redir<.app",
    "\xC3\xA9t\xC3\xA9 \xE2\x80\xAE.app",
};

int run_sh(const std::string& command, const fs::path& folder) {
    std::vector<std::string> arguments = {"sh", "-c", command};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

class AdminScript : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvane-admin-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(AdminScript, ShellCommandReplacesBundlesWithHostileNames) {
    for (const auto& name : hostile_names) {
        SCOPED_TRACE(name);
        const fs::path applications = root_ / "Applications";
        const fs::path temporary = root_ / "T";
        fs::create_directories(applications);
        fs::create_directories(temporary);
        const fs::path bundle = applications / name;
        const fs::path staged = temporary / ("new " + name);
        fs::create_directories(bundle / "Contents/MacOS");
        std::ofstream(bundle / "Contents/Info.plist") << "old";
        std::ofstream(bundle / "Contents/old-only") << "old";
        fs::create_directories(staged / "Contents/MacOS");
        std::ofstream(staged / "Contents/Info.plist") << "new";
        // Run from the folder the bundle lies in, where a word taken as a
        // glob or an injected command would act.
        EXPECT_EQ(run_sh(replacement_command(bundle, staged), applications), 0);
        EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "new");
        EXPECT_FALSE(fs::exists(bundle / "Contents/old-only"));
        EXPECT_FALSE(fs::exists(staged));
        EXPECT_EQ(listing(root_),
                  (std::set<std::string>{"Applications", "Applications/" + name, "Applications/" + name + "/Contents",
                                         "Applications/" + name + "/Contents/Info.plist",
                                         "Applications/" + name + "/Contents/MacOS", "T"}));
        fs::remove_all(applications);
        fs::remove_all(temporary);
    }
}

TEST_F(AdminScript, FailedRemovalMovesNothing) {
    // An rm that fails (as it would on a bundle it may not remove, even as
    // root): mv must not run.
    const fs::path tools = root_ / "tools";
    fs::create_directories(tools);
    std::ofstream(tools / "rm") << "#!/bin/sh\nexit 1\n";
    fs::permissions(tools / "rm", fs::perms::owner_all);
    fs::create_directories(root_ / "T.app/Contents");
    fs::create_directories(root_ / "new.app");
    const std::string command = replacement_command(root_ / "T.app", root_ / "new.app");
    EXPECT_NE(run_sh(quorvane::concat("PATH=", shell_quoted(tools.string()), ":$PATH; ", command), root_), 0);
    EXPECT_TRUE(fs::exists(root_ / "new.app"));
    EXPECT_TRUE(fs::exists(root_ / "T.app/Contents"));
}

TEST(AdminScriptText, QuotingAndEscaping) {
    const struct {
        std::string_view text, shell, applescript;
    } cases[] = {
        {"plain", "'plain'", "\"plain\""},    {"", "''", "\"\""},
        {"it's", "'it'\\''s'", "\"it's\""},   {"say \"hi\"", "'say \"hi\"'", "\"say \\\"hi\\\"\""},
        {"a\\b", "'a\\b'", "\"a\\\\b\""},     {"1\n2\r3\t4", "'1\n2\r3\t4'", "\"1\\n2\\r3\\t4\""},
        {"$x `y`", "'$x `y`'", "\"$x `y`\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_quoted(c.text), c.shell) << c.text;
        EXPECT_EQ(applescript_literal(c.text), c.applescript) << c.text;
    }
}

// Reads an AppleScript string literal back the way AppleScript does; empty
// when a quote ends it early or an escape is not one AppleScript knows.
std::optional<std::string> read_applescript_literal(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 2 >= literal.size()) return std::nullopt;
        switch (literal[++i]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

TEST(AdminScriptText, ScriptHoldsTheCommandExactly) {
    for (const auto& name : hostile_names) {
        SCOPED_TRACE(name);
        const fs::path bundle = fs::path("/Applications") / name;
        const fs::path staged = fs::path("/private/var/folders/x/T") / name;
        const auto script = replacement_admin_script(bundle, staged);
        ASSERT_TRUE(script) << script.error();
        constexpr std::string_view head = "do shell script ";
        constexpr std::string_view tail = " with administrator privileges";
        ASSERT_TRUE(script->starts_with(head) && script->ends_with(tail)) << *script;
        const std::string_view literal =
            std::string_view(*script).substr(head.size(), script->size() - head.size() - tail.size());
        EXPECT_EQ(read_applescript_literal(literal), replacement_command(bundle, staged));
        EXPECT_EQ(std::count(script->begin(), script->end(), '\n'), 0);  // one line of script
    }
}

TEST(AdminScriptText, RefusesPathsAnAppleScriptCannotHold) {
    using namespace std::string_literals;
    for (const std::string& bad : {"/Applications/\xFF.app"s, "/Applications/a\0b.app"s}) {
        const auto script = replacement_admin_script(bad, "/tmp/new.app");
        ASSERT_FALSE(script);
        EXPECT_TRUE(script.error().ends_with(" is not text an AppleScript can hold")) << script.error();
    }
}

}  // namespace
