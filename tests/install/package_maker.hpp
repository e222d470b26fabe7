// Builds update packages (gzip-compressed pax tar archives) entry by entry,
// including hostile ones no honest release tool would write.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace install_test {

namespace fs = std::filesystem;

struct Entry {
    enum class Type { file, directory, symlink, hardlink, fifo, character_device };
    std::string name;
    Type type = Type::file;
    std::string contents = {};  // files
    std::string link = {};      // symlink target or hard link target name
    int mode = 0644;            // permission bits, set-user-ID and friends included
};

Entry file_entry(std::string name, std::string contents, int mode = 0644);
Entry directory_entry(std::string name, int mode = 0755);
Entry symlink_entry(std::string name, std::string target);
Entry hardlink_entry(std::string name, std::string target);

std::string make_package(const std::vector<Entry>& entries);

// A bundle of the shell under `top`: bin/quorvane-shell and a few files,
// each file's contents naming `version`.
std::vector<Entry> bundle_entries(const std::string& top, const std::string& version);

// A folder on disk as text: every path with its type, permission bits and
// contents or link target (no times), in path order.
std::string tree_listing(const fs::path& folder);

// A new folder `prefix` + 6 random characters in the working folder (the
// build folder: a disk, not the system's temporary folder), readable by all.
fs::path new_test_folder(const std::string& prefix);

// A bundle folder on disk with the files of bundle_entries(…, version).
void write_bundle(const fs::path& folder, const std::string& version);

}  // namespace install_test
