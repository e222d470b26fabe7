/*
 * Walks from a path up to the root folder and stops at the first step that a user other than root
 * could change. Each step is read with lstat, so a symbolic link is seen as itself and refused, at
 * the path or anywhere above it.
 */
#include "install/root_owned_path.hpp"

#include <sys/stat.h>
#include <cerrno>

#include "quorvane/support/file_io.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

namespace fs = std::filesystem;

Result<void> check_root_owned_path(const fs::path& path) {
    if (!path.is_absolute()) return fail(concat(path.string(), " is not an absolute path"));
    fs::path at = path.lexically_normal();
    if (!at.has_filename()) at = at.parent_path();  // "/a/b/" names /a/b
    for (bool first = true;; first = false) {
        struct stat info {};
        if (lstat(at.c_str(), &info) != 0) return fail(concat("cannot read ", at.string(), ": ", os_error(errno)));
        if (S_ISLNK(info.st_mode)) return fail(concat(at.string(), " is a symbolic link, not the thing itself"));
        // The path itself may be a file; everything above it has to be a folder.
        if (!first && !S_ISDIR(info.st_mode)) return fail(concat(at.string(), " is not a folder"));
        std::string who;
        if (info.st_uid != 0) {
            who = concat("belongs to the user with id ", info.st_uid, ", not to root");
        } else if (info.st_mode & S_IWOTH) {
            who = "may be written by every user";
        } else if (info.st_mode & S_IWGRP) {
            who = "may be written by its group";
        }
        if (!who.empty()) return fail(concat(at.string(), " ", who, ", so a user other than root could change it"));
        // The root folder is its own parent, so the walk has to end here, after that folder too
        // has passed the checks.
        if (at == at.root_path()) return {};
        at = at.parent_path();
    }
}

}  // namespace quorvane
