/*
 * Turns lists of entries into gzip-compressed tar archives in memory and into folders on disk, and
 * turns folders back into text for comparison. The entry functions fill in one record each, and
 * bundle_entries combines them into a fixed tree that make_package can pack and write_bundle can
 * recreate with filesystem calls. Both take the list front to back, so a folder must precede what
 * lies in it and a file must precede a hard link to it.
 */
#include "package_maker.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // makedev (on macOS in <sys/types.h>)
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace install_test {

Entry file_entry(std::string name, std::string contents, int mode) {
    return {std::move(name), Entry::Type::file, std::move(contents), {}, mode};
}
Entry directory_entry(std::string name, int mode) { return {std::move(name), Entry::Type::directory, {}, {}, mode}; }
Entry symlink_entry(std::string name, std::string target) {
    return {std::move(name), Entry::Type::symlink, {}, std::move(target), 0777};
}
Entry hardlink_entry(std::string name, std::string target) {
    return {std::move(name), Entry::Type::hardlink, {}, std::move(target), 0644};
}

std::string make_package(const std::vector<Entry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    // Without this, libarchive pads the last block with zeros, leaving bytes after the end of the
    // gzip stream.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    std::string out;
    archive_write_open(
        writer.get(), &out, nullptr,
        [](archive*, void* data, const void* buffer, std::size_t size) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
            // Reporting the full size tells libarchive that the whole block was taken.
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        // A fixed time keeps the entries independent of the clock.
        archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
        int type = AE_IFREG;
        switch (item.type) {
            case Entry::Type::file:
                break;
            case Entry::Type::directory:
                type = AE_IFDIR;
                break;
            case Entry::Type::symlink:
                type = AE_IFLNK;
                archive_entry_set_symlink(entry.get(), item.link.c_str());
                break;
            case Entry::Type::hardlink:
                // A hard link stays AE_IFREG: the link name set here, not the file type, marks it
                // in the archive.
                archive_entry_set_hardlink(entry.get(), item.link.c_str());
                break;
            case Entry::Type::fifo:
                type = AE_IFIFO;
                break;
            case Entry::Type::character_device:
                type = AE_IFCHR;
                archive_entry_set_rdev(entry.get(), makedev(1, 3));
                break;
        }
        archive_entry_set_filetype(entry.get(), static_cast<unsigned>(type));
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(item.mode));
        // The size goes into the header ahead of the data, and libarchive accepts no more data
        // than it declares.
        archive_entry_set_size(entry.get(),
                               item.type == Entry::Type::file ? static_cast<la_int64_t>(item.contents.size()) : 0);
        // libarchive's codes fall as severity rises, so warnings pass and only failed or fatal
        // results throw.
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) {
            throw std::runtime_error(std::string("cannot write a test package: ") + archive_error_string(writer.get()));
        }
        if (item.type == Entry::Type::file && !item.contents.empty()) {
            archive_write_data(writer.get(), item.contents.data(), item.contents.size());
        }
    }
    // Closing flushes the compressor and the end of the archive into `out`, so it must happen
    // before the return.
    archive_write_close(writer.get());
    return out;
}

std::vector<Entry> bundle_entries(const std::string& top, const std::string& version) {
    // The symlink target is relative to share, while the hard link names its target from the
    // package's root. For version 1.1.0, share/current points to only-1.1.0.
    return {
        directory_entry(top),
        directory_entry(top + "/bin"),
        file_entry(top + "/bin/quorvane-shell", "#!/bin/sh\necho " + version + "\n", 0755),
        directory_entry(top + "/share"),
        file_entry(top + "/share/version", version),
        file_entry(top + "/share/private", "private " + version, 0600),
        directory_entry(top + "/share/only-" + version, 0700),
        file_entry(top + "/share/only-" + version + "/notes", "notes of " + version),
        symlink_entry(top + "/share/current", "only-" + version),
        hardlink_entry(top + "/share/version-again", top + "/share/version"),
    };
}

std::string tree_listing(const fs::path& folder) {
    std::vector<std::string> lines;
    // Folder symlinks aren't followed, so files behind one are listed once. `folder` itself gets
    // no line.
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const fs::path& path = item.path();
        // Describes a symlink itself rather than its target.
        const auto status = fs::symlink_status(path);
        std::ostringstream line;
        // The type prints in decimal and the permissions in octal, so mode 0644 reads 644.
        line << fs::relative(path, folder).string() << " " << static_cast<int>(status.type()) << " " << std::oct
             << static_cast<int>(status.permissions());
        if (status.type() == fs::file_type::symlink) {
            line << " -> " << fs::read_symlink(path).string();
        } else if (status.type() == fs::file_type::regular) {
            std::ifstream in(path, std::ios::binary);
            line << " " << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        lines.push_back(line.str());
    }
    // Directory iteration has no specified order; sorting makes two listings comparable.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

fs::path new_test_folder(const std::string& prefix) {
    std::string pattern = (fs::current_path() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a folder beside " + pattern);
    // mkdtemp creates the folder with mode 0700, which would shut other users out.
    fs::permissions(pattern, static_cast<fs::perms>(0755));
    return pattern;
}

void write_bundle(const fs::path& folder, const std::string& version) {
    for (const auto& entry : bundle_entries("top", version)) {
        // Swaps the leading "top" for `folder`: top/share/version becomes share/version inside it.
        const fs::path path = folder / fs::path(entry.name).lexically_relative("top");
        switch (entry.type) {
            case Entry::Type::directory:
                fs::create_directories(path);
                break;
            case Entry::Type::file: {
                // The temporary stream closes at the end of this statement, so the contents are
                // written before the mode is set.
                std::ofstream(path, std::ios::binary) << entry.contents;
                break;
            }
            case Entry::Type::symlink:
                fs::create_symlink(entry.link, path);
                break;
            case Entry::Type::hardlink:
                fs::create_hard_link(folder / fs::path(entry.link).lexically_relative("top"), path);
                break;
            default:
                break;
        }
        // Setting modes explicitly overrides the umask. Symlinks are skipped because
        // fs::permissions follows them: share/current would turn its 0700 target folder into 0777.
        if (entry.type != Entry::Type::symlink) fs::permissions(path, static_cast<fs::perms>(entry.mode));
    }
}

}  // namespace install_test
