// The text file commands, on the test backend's file dialogs and a real
// temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "page/text_files.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/support/unique_fd.hpp"
#include "quorvane/text/utf8.hpp"
#include "started_app.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing_support::call_command;
using testing_support::start_app;

// The process id in the name keeps test programs that run side by side apart. Within one process
// the path is the same each time, so only one TempDir may be alive at once: the first to be
// destroyed removes the folder with everything in it.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("quorvane-text-files-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening truncates an existing file, and the stream closes when the function returns, so the
// bytes are in place before a command looks at them.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

using testing_support::error;
using testing_support::ok;

// The proposed name is what follows the last slash or backslash, and the extension is what follows
// the last dot in that name.
TEST(SaveDialog, ProposesTheLastNameAndFiltersByItsExtension) {
    struct Case {
        const char* suggested;
        const char* proposed;
        // No filter at all is a different answer from a filter with an empty extension: "notes"
        // has no dot and gets none, while "ends.with." gets one whose name and extension are both
        // empty.
        std::optional<std::pair<std::string, std::string>> filter;  // display name, extension
    };
    // For "mixed/dir\name.Md" the last separator is the backslash, which leaves "name.Md"; the
    // filter shows "MD" but matches "Md" as written. The accented case shows that the display name
    // is upper-cased by character, not only in ASCII.
    const Case cases[] = {
        {"reports/2024/summary.csv", "summary.csv", {{"CSV", "csv"}}},
        {"C:\\Users\\ana\\data.tsv", "data.tsv", {{"TSV", "tsv"}}},
        {"mixed/dir\\name.Md", "name.Md", {{"MD", "Md"}}},
        {"notes", "notes", std::nullopt},
        {"archive.tar.gz", "archive.tar.gz", {{"GZ", "gz"}}},
        {"ends.with.", "ends.with.", {{"", ""}}},
        {".env", ".env", {{"ENV", "env"}}},
        {"gr\xC3\xBC\xC3\x9F.\xC3\xA9t\xC3\xA9",
         "gr\xC3\xBC\xC3\x9F.\xC3\xA9t\xC3\xA9",
         {{"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"}}},
        {"", "", std::nullopt},
        {"folder/", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto request = save_dialog_for(c.suggested);
        EXPECT_EQ(request.kind, platform::FileDialogKind::Save);
        EXPECT_EQ(request.file_name, c.proposed) << c.suggested;
        EXPECT_FALSE(request.title || request.directory) << c.suggested;
        if (c.filter) {
            // Asserted, because the lines after it read the first filter.
            ASSERT_EQ(request.filters.size(), 1u) << c.suggested;
            EXPECT_EQ(request.filters[0].name, c.filter->first) << c.suggested;
            EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{c.filter->second}) << c.suggested;
        } else {
            EXPECT_TRUE(request.filters.empty()) << c.suggested;
        }
    }
}

TEST(OpenDialog, OffersOneSupportedFilterAsGivenOrNone) {
    EXPECT_TRUE(open_dialog_for({}).filters.empty());
    // The list passes through untouched: the repeated "csv", the capitals and the leading dot all
    // stay. An empty list gives no filter instead of one that matches nothing.
    const auto request = open_dialog_for({"csv", "TXT", ".md", "csv"});
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].name, "Supported");
    EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"csv", "TXT", ".md", "csv"}));
}

TEST(SaveTextFile, WritesExactlyTheBytesSentAndAnswersThePath) {
    TempDir dir;
    auto started = start_app();
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", "hello\r\nworld\n"},
        {"empty.txt", ""},
        {"bom.txt",
         "\xEF\xBB\xBF"
         "kept as sent"},
        {"unicode.txt", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"},
    };
    for (const auto& [name, contents] : cases) {
        const fs::path target = dir.path / name;
        // The old contents are longer than any of the new ones, so a save that did not truncate
        // would leave a tail behind and fail the byte comparison.
        write_bytes(target, "previous, longer contents that must go");
        started->backend.queue_file_dialog_answer(std::optional<std::string>(target.string()));
        // The suggested name carries a folder, "x/", which only shapes the dialog's proposal. The
        // file is written where the dialog answered, and that full path is the reply.
        EXPECT_EQ(call_command(*started, "save_text_file", {{"suggestedName", "x/" + name}, {"contents", contents}}),
                  ok(target.string()));
        EXPECT_EQ(read_bytes(target), contents) << name;
    }
    // The last dialog belongs to the last case: "x/unicode.txt" was proposed as "unicode.txt",
    // with a filter named after its extension.
    const auto dialog = started->backend.file_dialogs().back();
    EXPECT_EQ(dialog.file_name, "unicode.txt");
    EXPECT_EQ(dialog.filters.at(0).name, "TXT");
}

TEST(SaveTextFile, CancelAnswersNullAndTouchesNothing) {
    TempDir dir;
    auto started = start_app();
    // With no answer queued, the backend's file dialog ends as if cancelled. The reply is then a
    // successful null, not an error.
    EXPECT_EQ(call_command(*started, "save_text_file", {{"suggestedName", "a.txt"}, {"contents", "x"}}), ok(nullptr));
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(SaveTextFile, FailuresAnswerTheOperatingSystemsText) {
    TempDir dir;
    auto started = start_app();
    const fs::path missing_folder = dir.path / "missing" / "a.txt";
    const fs::path folder = dir.path / "folder";
    fs::create_directories(folder);
    // A save does not create missing parent folders, and a folder chosen as the target is reported
    // as such. Both texts carry the system's error number.
    const std::pair<fs::path, std::string> cases[] = {
        {missing_folder, "No such file or directory (os error 2)"},
        {folder, "Is a directory (os error 21)"},
    };
    for (const auto& [target, text] : cases) {
        started->backend.queue_file_dialog_answer(std::optional<std::string>(target.string()));
        EXPECT_EQ(call_command(*started, "save_text_file", {{"suggestedName", "a.txt"}, {"contents", "x"}}),
                  error(text));
    }
    // When the dialog itself fails, its text is passed on as it is, without an error number.
    started->backend.queue_file_dialog_answer(std::unexpected(std::string("the chosen location is not a local file")));
    EXPECT_EQ(call_command(*started, "save_text_file", {{"suggestedName", "a.txt"}, {"contents", "x"}}),
              error("the chosen location is not a local file"));
}

TEST(SaveTextFile, UnwritableTargetIsRefusedByTheSystem) {
    TempDir dir;
    auto started = start_app();
    // Root may write to any ordinary file; sysfs refuses new files even to root.
    const fs::path target = ::geteuid() == 0 ? fs::path("/sys/quorvane-unwritable.txt") : dir.path / "locked.txt";
    // The new permissions replace the old ones, leaving the file readable by its owner and
    // writable by nobody.
    if (::geteuid() != 0) {
        write_bytes(target, "keep");
        fs::permissions(target, fs::perms::owner_read);
    }
    started->backend.queue_file_dialog_answer(std::optional<std::string>(target.string()));
    EXPECT_EQ(call_command(*started, "save_text_file", {{"suggestedName", "a.txt"}, {"contents", "x"}}),
              error("Permission denied (os error 13)"));
    // The old contents must survive, so the refusal has to come before anything is truncated.
    if (::geteuid() != 0) {
        EXPECT_EQ(read_bytes(target), "keep");
    }
}

TEST(SaveTextFile, FullDeviceIsReported) {
    // This device can be opened for writing, but each write to it fails for lack of space. It
    // therefore reaches a failure after the open, which the missing folder and the locked file do
    // not.
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    auto started = start_app();
    started->backend.queue_file_dialog_answer(std::optional<std::string>("/dev/full"));
    EXPECT_EQ(call_command(*started, "save_text_file", {{"suggestedName", "a.txt"}, {"contents", "x"}}),
              error("No space left on device (os error 28)"));
}

TEST(OpenTextFile, AnswersNameThenContentsAsStored) {
    TempDir dir;
    auto started = start_app();
    const std::pair<std::string, std::string> cases[] = {
        {"notes.txt", "line one\r\nline two"},
        {"empty.csv", ""},
        {"bom.txt",
         "\xEF\xBB\xBF"
         "first character is the mark"},
    };
    for (const auto& [name, contents] : cases) {
        write_bytes(dir.path / name, contents);
        started->backend.queue_file_dialog_answer(std::optional<std::string>((dir.path / name).string()));
        const Json reply = call_command(*started, "open_text_file", {{"extensions", {"txt", "csv"}}});
        // The serialised texts are compared so that the order of the keys counts too, name before
        // contents. The line ending and the byte order mark must come back as stored.
        EXPECT_EQ(reply.dump(), ok(Json{{"name", name}, {"contents", contents}}).dump()) << name;
    }
    EXPECT_EQ(started->backend.file_dialogs().back().filters.at(0).name, "Supported");
}

TEST(OpenTextFile, CancelAndFailures) {
    TempDir dir;
    auto started = start_app();
    EXPECT_EQ(call_command(*started, "open_text_file", {{"extensions", Json::array()}}), ok(nullptr));
    EXPECT_TRUE(started->backend.file_dialogs().back().filters.empty());

    // In Latin-1 the byte E9 is a letter, but in UTF-8 it opens a three-byte sequence, and the
    // space after it cannot continue one. The second file ends after two bytes of a three-byte
    // sequence.
    write_bytes(dir.path / "latin1.txt", "caf\xE9 cr\xE8me");
    write_bytes(dir.path / "truncated.txt", "ends inside a sequence \xE2\x82");
    fs::create_directories(dir.path / "folder");
    // Text that is not UTF-8 is refused as a whole, not repaired. A folder gets the system's own
    // text, unlike the other kinds of non-regular file tested below.
    const std::pair<fs::path, std::string> cases[] = {
        {dir.path / "latin1.txt", "stream did not contain valid UTF-8"},
        {dir.path / "truncated.txt", "stream did not contain valid UTF-8"},
        {dir.path / "folder", "Is a directory (os error 21)"},
        {dir.path / "missing.txt", "No such file or directory (os error 2)"},
    };
    for (const auto& [path, text] : cases) {
        started->backend.queue_file_dialog_answer(std::optional<std::string>(path.string()));
        EXPECT_EQ(call_command(*started, "open_text_file", {{"extensions", {"txt"}}}), error(text)) << path;
    }
}

// Only a regular file is read, and only up to the bound: a FIFO with no
// writer, an endless device and a huge (sparse) file each get their text at
// once, without a byte read or held.
TEST(OpenTextFile, ReadsOnlyARegularFileOfBoundedSize) {
    TempDir dir;
    auto started = start_app();
    const fs::path fifo = dir.path / "pipe.txt";
    // An ordinary open for reading waits on a FIFO until somebody opens it for writing. Nobody
    // does here, so a command that opened it that way would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = dir.path / "huge.txt";
    {
        UniqueFd fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        // One byte over the bound is the smallest size that must be refused. Extending the file
        // this way stores no data, so the test needs no 64 MiB of disk.
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(max_text_file_bytes + 1)), 0);
    }
    const fs::path link = dir.path / "link.txt";
    write_bytes(dir.path / "target.txt", "through a link");
    fs::create_symlink(dir.path / "target.txt", link);
    // /dev/null would read as empty at once and is still refused, so the kind of file decides and
    // not what it yields. A symbolic link is followed, but the reply carries the link's own name.
    const std::pair<fs::path, Json> cases[] = {
        {fifo, error("pipe.txt is not a regular file")},
        {"/dev/zero", error("zero is not a regular file")},
        {"/dev/null", error("null is not a regular file")},
        {sparse, error("huge.txt is larger than 64 MiB")},
        {link, ok(Json{{"name", "link.txt"}, {"contents", "through a link"}})},
    };
    for (const auto& [path, expected] : cases) {
        started->backend.queue_file_dialog_answer(std::optional<std::string>(path.string()));
        EXPECT_EQ(call_command(*started, "open_text_file", {{"extensions", Json::array()}}).dump(), expected.dump())
            << path;
    }
}

// The bound holds to the byte, also for a file that grows after it was opened.
TEST(ReadRegularFile, RefusesTheFirstByteOverTheBound) {
    TempDir dir;
    const fs::path path = dir.path / "ten.txt";
    write_bytes(path, "0123456789");
    // Ten bytes pass a bound of 10 and fail a bound of 9. The last argument is only the name used
    // in the message.
    EXPECT_EQ(read_regular_file(path, 10, "ten.txt"), std::string("0123456789"));
    EXPECT_EQ(read_regular_file(path, 9, "ten.txt"), std::unexpected(std::string("ten.txt is larger than 9 bytes")));
    EXPECT_EQ(read_regular_file(dir.path / "none", 9, "none"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
#ifdef __linux__
    // /proc files say they are empty and then have text.
    EXPECT_EQ(read_regular_file("/proc/self/status", 10, "status"),
              std::unexpected(std::string("status is larger than 10 bytes")));
    // The same file passes with a bound of 1048576 bytes, so the refusal above came from its
    // length and not from its kind.
    EXPECT_TRUE(read_regular_file("/proc/self/status", 1 << 20, "status").has_value());
#endif
}

TEST(Utf8, ValidityFollowsTheEncodingRules) {
    // C0 AF would spell "/" (2F) in two bytes where one is enough. ED A0 80 decodes to U+D800, the
    // first surrogate, and F4 90 80 80 to U+110000, one past the last code point. After them come
    // a continuation byte on its own, a sequence cut short, and a byte that UTF-8 does not use.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"ascii", true},
        {"\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xEF\xBB\xBF", true},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},
        {"\xE2\x82", false},
        {"\xFF", false},
    };
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ(text::is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
    // The bad byte becomes U+FFFD, the bytes EF BF BD, and its neighbours stay. The literal is
    // split because "b" is a hexadecimal digit and would otherwise be taken into the escape.
    EXPECT_EQ(text::lossy_utf8("a\xFF"
                               "b"),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace quorvane
