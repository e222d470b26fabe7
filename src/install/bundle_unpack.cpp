#include "install/bundle_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "install/archive_handle.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/support/result.hpp"
#include "quorvane/text/byte_size.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// A write that failed because the disk is full says so.
std::string write_failure(archive* writer, std::string_view what) {
    const int error = archive_errno(writer);
    if (error == ENOSPC || error == EDQUOT) return concat(what, ": the disk is full (", os_error(error), ")");
    return archive_failure(writer, what);
}

enum class Kind { Directory, File, Symlink };

struct WrittenEntry {
    Kind kind;
    std::string target = {};  // a symlink's
};

// What the package has written so far, by path inside the bundle.
using Written = std::unordered_map<std::string, WrittenEntry>;

// Everything unpacked so far, across entries.
struct Unpacking {
    std::string top;  // the top-level folder's name
    Written written;
    std::vector<std::string> symlinks;  // in archive order
    std::uint64_t entries = 0;
    std::uint64_t total_size = 0;
};

// Group and other write and the sticky bit: no file of the bundle may be
// changed by anyone but its owner (root, for a bundle installed as root).
constexpr mode_t shared_write_bits = S_IWGRP | S_IWOTH | S_ISVTX;

// A long name as an error text quotes it: its start, not cut inside a UTF-8
// character.
std::string shortened(std::string_view name) {
    std::size_t shown = 80;
    if (name.size() <= shown) return std::string(name);
    while (shown > 0 && (static_cast<unsigned char>(name[shown]) & 0xC0) == 0x80) --shown;
    return concat(name.substr(0, shown), "…");
}

// Refuses a path the system could not take whole: a component longer than
// NAME_MAX, or a path of PATH_MAX bytes or more, for which the archive
// library would change the process's working folder to reach it.
Result<void> check_length(const fs::path& destination, const fs::path& inner, std::string_view name) {
    for (const auto& part : inner) {
        if (part.native().size() > NAME_MAX) {
            return fail(concat("the update package holds a name longer than ", NAME_MAX, " bytes: ", shortened(name)));
        }
    }
    if (destination.native().size() >= PATH_MAX) {
        return fail(concat("the update package holds a path too long to unpack (", destination.native().size(),
                           " bytes where the system allows ", PATH_MAX - 1, "): ", shortened(name)));
    }
    return {};
}

// Refuses a file whose declared size would take the package past its
// bound, or the disk below the free space every installation leaves.
Result<void> check_room(std::uint64_t size, const fs::path& into, Unpacking& state, const UnpackLimits& limits,
                        std::string_view name) {
    state.total_size += size;
    if (state.total_size > limits.largest_total) {
        return fail(concat("the update package unpacks to more than ", byte_size_text(limits.largest_total)));
    }
    struct statvfs disk {};
    if (statvfs(into.c_str(), &disk) != 0) return {};  // a full disk still fails the write, with its own text
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (free < limits.keep_free || free - limits.keep_free < size) {
        return fail(concat("not enough free space on the bundle's disk for the update: ", name, " needs ",
                           byte_size_text(size), ", ", free >> 20, " MiB are free and ",
                           byte_size_text(limits.keep_free), " must stay free"));
    }
    return {};
}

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
        if (!last && earlier->second.kind == Kind::Symlink) {
            return fail(concat("the update package writes through a symlink: ", name));
        }
        if (!last && earlier->second.kind == Kind::File) {
            return fail(concat("the update package writes beneath a file: ", name));
        }
        if (last && !(kind == Kind::Directory && earlier->second.kind == Kind::Directory)) {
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
            return fail(write_failure(writer, concat("could not write ", name)));
        }
    }
}

// Checks one entry, points it at its place under `into` and writes it.
Result<void> unpack_entry(archive* reader, archive* writer, archive_entry* entry, const fs::path& into,
                          Unpacking& state, const UnpackObserver& observe, const UnpackLimits& limits) {
    std::string& top = state.top;
    Written& written = state.written;
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return fail("the update package holds an entry whose name cannot be read");
    const std::string name = raw_name;
    auto inner = path_in_bundle(name, top);
    if (!inner) return fail(std::move(inner.error()));
    const fs::path destination = into / *inner;
    if (auto length = check_length(destination, *inner, name); !length) return length;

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
        if (target->empty() || earlier == written.end() || earlier->second.kind != Kind::File) {
            return fail(concat("the update package holds a hard link to something it has not unpacked: ", name, " -> ",
                               hardlink));
        }
        archive_entry_set_hardlink(entry, (into / *target).c_str());
    }
    archive_entry_set_pathname(entry, destination.c_str());
    if (kind != Kind::Symlink) archive_entry_set_perm(entry, archive_entry_perm(entry) & ~shared_write_bits);
    const la_int64_t size = kind == Kind::File ? archive_entry_size(entry) : 0;
    if (size > 0) {
        if (auto room = check_room(static_cast<std::uint64_t>(size), into, state, limits, name); !room) return room;
    }

    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
        return fail(write_failure(writer, concat("could not unpack ", name)));
    }
    if (size > 0) {
        if (auto copied = copy_data(reader, writer, name); !copied) return copied;
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
        return fail(write_failure(writer, concat("could not unpack ", name)));
    }
    if (kind == Kind::Symlink) {
        written.emplace(inner->string(), WrittenEntry{kind, archive_entry_symlink(entry)});
        state.symlinks.push_back(inner->string());
    } else {
        written.emplace(inner->string(), WrittenEntry{kind});
    }
    // Folders made on the way count as folders: a later entry cannot turn
    // one into a symlink to write through.
    for (fs::path parent = inner->parent_path(); !parent.empty(); parent = parent.parent_path()) {
        written.emplace(parent.string(), WrittenEntry{Kind::Directory});
    }
    if (observe) observe(inner->string());
    return {};
}

// Where a path inside the bundle leads once every symlink on its way is
// followed, as the system follows them.
struct Place {
    std::string path;       // inside the bundle, "" for the bundle itself
    bool is_folder = true;  // false: a file, or nothing (a path on from there leads nowhere)
};

enum class Astray { Leaves, Loops };

struct Links {
    const Written& written;
    // Each symlink's place, once known; none while it is being followed.
    std::unordered_map<std::string, std::optional<Place>> followed = {};
};

// The system follows at most 40 symlinks for one path.
constexpr int most_nested_links = 40;

std::expected<Place, Astray> follow_link(const std::string& link, Links& links, int depth);

// Walks `target` from the folder `from` through the package's own entries.
std::expected<Place, Astray> walk(std::string from, std::string_view target, Links& links, int depth) {
    Place at{std::move(from), true};
    for (std::size_t start = 0; start <= target.size();) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (!at.is_folder) return at;  // through a file or nothing: the path leads nowhere
        if (part == ".") continue;
        if (part == "..") {
            if (at.path.empty()) return std::unexpected(Astray::Leaves);
            const auto slash = at.path.rfind('/');
            at.path.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        std::string next = at.path.empty() ? std::string(part) : concat(at.path, "/", part);
        auto found = links.written.find(next);
        if (found == links.written.end()) {
            at = {std::move(next), false};
        } else if (found->second.kind == Kind::Symlink) {
            auto place = follow_link(next, links, depth + 1);
            if (!place) return place;
            at = std::move(*place);
        } else {
            at = {std::move(next), found->second.kind == Kind::Directory};
        }
    }
    return at;
}

std::expected<Place, Astray> follow_link(const std::string& link, Links& links, int depth) {
    if (auto known = links.followed.find(link); known != links.followed.end()) {
        if (!known->second) return std::unexpected(Astray::Loops);
        return *known->second;
    }
    if (depth > most_nested_links) return std::unexpected(Astray::Loops);
    const std::string& target = links.written.at(link).target;
    if (target.starts_with('/')) return std::unexpected(Astray::Leaves);
    links.followed.emplace(link, std::nullopt);
    const auto slash = link.rfind('/');
    auto place = walk(slash == std::string::npos ? std::string() : link.substr(0, slash), target, links, depth);
    if (place) links.followed[link] = *place;
    return place;
}

// Once everything is unpacked: every symlink, followed through the others,
// must stay inside the bundle (a -> . and b -> a/.. each look harmless on
// their own), and no folder made on the way may be writable by others.
Result<void> check_unpacked(const fs::path& into, const Unpacking& state) {
    Links links{state.written};
    for (const auto& link : state.symlinks) {
        auto place = follow_link(link, links, 0);
        if (place) continue;
        const std::string name = concat(state.top, "/", link);
        if (place.error() == Astray::Loops) {
            return fail(concat("the update package holds symlinks that loop or nest more than ", most_nested_links,
                               " deep: ", name));
        }
        return fail(concat("the update package holds a symlink that leaves its folder: ", name, " -> ",
                           state.written.at(link).target));
    }
    for (const auto& [path, entry] : state.written) {
        if (entry.kind != Kind::Directory) continue;
        const fs::path folder = into / path;
        struct stat info {};
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if ((info.st_mode & shared_write_bits) == 0) continue;
        if (chmod(folder.c_str(), info.st_mode & 07777 & ~shared_write_bits) != 0) {
            return fail(concat("could not set the permissions of ", folder.string(), ": ", os_error(errno)));
        }
    }
    return {};
}

}  // namespace

Result<void> unpack_bundle(std::span<const std::uint8_t> package, const fs::path& into, const UnpackObserver& observe,
                           const UnpackLimits& limits) {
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
    Unpacking state;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return fail(archive_failure(reader.get(), "could not read the update package"));
        if (++state.entries > limits.most_entries) {
            return fail(concat("the update package holds more than ", limits.most_entries, " entries"));
        }
        auto unpacked = unpack_entry(reader.get(), writer.get(), entry, into, state, observe, limits);
        if (!unpacked) return unpacked;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return fail(write_failure(writer.get(), "could not finish unpacking the update package"));
    }
    if (state.top.empty()) return fail("the update package is empty");
    return check_unpacked(into, state);
}

}  // namespace quorvane
