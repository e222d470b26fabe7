#include "install/bundle_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "quorvane/support/result.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

struct ArchiveFree {
    void operator()(archive* handle) const { archive_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

std::string archive_failure(archive* handle, std::string_view what) {
    const char* text = archive_error_string(handle);
    return concat(what, ": ", text != nullptr ? text : "the archive library gave no reason");
}

enum class Kind { Directory, File, Symlink };

// What the package has written so far, by path inside the bundle.
using Written = std::unordered_map<std::string, Kind>;

// The entry's path inside the bundle: its components without the top-level
// folder, with "." and empty components dropped. `top` is the top-level
// folder's name, set by the first entry and the same for every later one.
Result<fs::path> path_in_bundle(std::string_view name, std::string& top) {
    if (name.empty()) return fail("the update package holds an entry without a name");
    if (name.front() == '/') return fail(concat("the update package holds an absolute path: ", name));
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return fail(concat("the update package holds a path that climbs out of its folder: ", name));
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) return fail(concat("the update package holds an entry without a name: ", name));
    if (top.empty()) {
        top = parts.front();
    } else if (parts.front() != top) {
        return fail(concat("the update package holds more than one top-level folder: ", in_quotes(top), " and ",
                           in_quotes(parts.front())));
    }
    fs::path inner;
    for (std::size_t i = 1; i < parts.size(); ++i) inner /= parts[i];
    return inner;
}

// Refuses an entry that would be written through a symlink or a file the
// package wrote before, or that replaces an earlier entry.
Result<void> check_place(const fs::path& inner, Kind kind, const Written& written, std::string_view name) {
    fs::path prefix;
    for (auto part = inner.begin(); part != inner.end(); ++part) {
        prefix /= *part;
        auto earlier = written.find(prefix.string());
        if (earlier == written.end()) continue;
        const bool last = std::next(part) == inner.end();
        if (!last && earlier->second == Kind::Symlink) {
            return fail(concat("the update package writes through a symlink: ", name));
        }
        if (!last && earlier->second == Kind::File) {
            return fail(concat("the update package writes beneath a file: ", name));
        }
        if (last && !(kind == Kind::Directory && earlier->second == Kind::Directory)) {
            return fail(concat("the update package holds ", name, " twice"));
        }
    }
    return {};
}

// A symlink's target must name a place inside the bundle.
Result<void> check_symlink(const fs::path& inner, const char* target, std::string_view name) {
    if (target == nullptr || *target == '\0')
        return fail(concat("the update package holds a symlink without a target: ", name));
    const fs::path to(target);
    if (to.is_absolute())
        return fail(concat("the update package holds a symlink that leaves its folder: ", name, " -> ", target));
    const fs::path resolved = (inner.parent_path() / to).lexically_normal();
    if (!resolved.empty() && *resolved.begin() == "..") {
        return fail(concat("the update package holds a symlink that leaves its folder: ", name, " -> ", target));
    }
    return {};
}

Result<void> copy_data(archive* reader, archive* writer, std::string_view name) {
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status < ARCHIVE_WARN) return fail(archive_failure(reader, concat("could not read ", name)));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
            return fail(archive_failure(writer, concat("could not write ", name)));
        }
    }
}

// Checks one entry, points it at its place under `into` and writes it.
Result<void> unpack_entry(archive* reader, archive* writer, archive_entry* entry, const fs::path& into,
                          std::string& top, Written& written, const UnpackObserver& observe) {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return fail("the update package holds an entry whose name cannot be read");
    const std::string name = raw_name;
    auto inner = path_in_bundle(name, top);
    if (!inner) return fail(std::move(inner.error()));

    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    Kind kind = Kind::File;
    if (hardlink != nullptr) {
        kind = Kind::File;
    } else if (type == AE_IFDIR) {
        kind = Kind::Directory;
    } else if (type == AE_IFLNK) {
        kind = Kind::Symlink;
    } else if (type != AE_IFREG) {
        return fail(concat("the update package holds a device, FIFO or socket: ", name));
    }
    if ((archive_entry_mode(entry) & (S_ISUID | S_ISGID)) != 0) {
        return fail(concat("the update package holds a set-user-ID or set-group-ID entry: ", name));
    }
    if (inner->empty()) {
        // The top-level folder itself: the new bundle folder stands for it.
        if (kind == Kind::Directory) return {};
        return fail(concat("the update package holds an entry outside its top-level folder: ", name));
    }
    if (auto place = check_place(*inner, kind, written, name); !place) return place;

    if (kind == Kind::Symlink) {
        if (auto link = check_symlink(*inner, archive_entry_symlink(entry), name); !link) return link;
    }
    if (hardlink != nullptr) {
        std::string link_top = top;
        auto target = path_in_bundle(hardlink, link_top);
        if (!target) return fail(std::move(target.error()));
        auto earlier = written.find(target->string());
        if (target->empty() || earlier == written.end() || earlier->second != Kind::File) {
            return fail(concat("the update package holds a hard link to something it has not unpacked: ", name, " -> ",
                               hardlink));
        }
        archive_entry_set_hardlink(entry, (into / *target).c_str());
    }
    archive_entry_set_pathname(entry, (into / *inner).c_str());

    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
        return fail(archive_failure(writer, concat("could not unpack ", name)));
    }
    if (kind == Kind::File && archive_entry_size(entry) > 0) {
        if (auto copied = copy_data(reader, writer, name); !copied) return copied;
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
        return fail(archive_failure(writer, concat("could not unpack ", name)));
    }
    written.emplace(inner->string(), kind);
    // Folders made on the way count as folders: a later entry cannot turn
    // one into a symlink to write through.
    for (fs::path parent = inner->parent_path(); !parent.empty(); parent = parent.parent_path()) {
        written.emplace(parent.string(), Kind::Directory);
    }
    if (observe) observe(inner->string());
    return {};
}

}  // namespace

Result<void> unpack_bundle(std::span<const std::uint8_t> package, const fs::path& into, const UnpackObserver& observe) {
    ArchiveHandle reader(archive_read_new());
    ArchiveHandle writer(archive_write_disk_new());
    if (!reader || !writer) return fail("could not start the archive reader: out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Entries are given absolute paths under `into` (the process's working
    // folder is shared by every thread, so it cannot be pointed there);
    // absolute names in the package itself are refused above.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
        return fail(archive_failure(reader.get(), "could not read the update package"));
    }
    std::string top;
    Written written;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return fail(archive_failure(reader.get(), "could not read the update package"));
        auto unpacked = unpack_entry(reader.get(), writer.get(), entry, into, top, written, observe);
        if (!unpacked) return unpacked;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return fail(archive_failure(writer.get(), "could not finish unpacking the update package"));
    }
    if (top.empty()) return fail("the update package is empty");
    return {};
}

}  // namespace quorvane
