// The previous bundle, kept beside the installed one after an update until
// the new version has shown that it starts, so that it can be put back.
//
// It lies in a hidden folder beside the bundle:
// <folder>/.<name>.previous/bundle. The bundle path itself always holds a
// whole bundle; the kept one only ever moves by renames within the bundle's
// folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "quorvane/support/result.hpp"

namespace quorvane {

// Which folder an installation kept, recorded when it was kept: a rollback
// puts back only that folder, never another one found in its place.
struct KeptBundle {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
};

// What an installation did with the bundle it replaced, for the rollback.
struct PreviousBundle {
    enum class Kind {
        None,  // nothing was to be kept (dpkg replaced a package and keeps no previous version)
        Kept,  // `kept` names it
        Lost,  // it could not be kept: `why`
    };
    Kind kind = Kind::None;
    KeptBundle kept;
    std::string why;
};

// <folder>/.<name>.previous, the folder that holds the kept bundle.
std::filesystem::path previous_bundle_folder(const std::filesystem::path& bundle);

// <folder>/.<name>.previous/bundle, the kept bundle itself.
std::filesystem::path previous_bundle(const std::filesystem::path& bundle);

// Whether a previous bundle is kept beside `bundle`.
bool has_previous_bundle(const std::filesystem::path& bundle);

// Moves `previous` (a bundle on the bundle's file system, such as the one an
// installation has just exchanged out) to where it is kept; which folder it
// is, as kept.
Result<KeptBundle> keep_previous_bundle(const std::filesystem::path& previous, const std::filesystem::path& bundle);

// The folder kept beside `bundle` now (its identity and owner), whatever put
// it there: an installation that ran elsewhere (the privileged helper) is
// asked this once it has ended.
Result<KeptBundle> find_previous_bundle(const std::filesystem::path& bundle);

// Whether the folder kept beside `bundle` is `kept`.
bool is_kept_bundle(const std::filesystem::path& bundle, const KeptBundle& kept);

// Removes the kept bundle and its folder; nothing kept is no failure.
Result<void> discard_previous_bundle(const std::filesystem::path& bundle);

// Removes the kept bundle and its folder only when the bundle there is
// `kept`: a folder something else put in its place is left alone.
Result<void> discard_previous_bundle(const std::filesystem::path& bundle, const KeptBundle& kept);

// Exchanges the kept bundle, which must be `kept` (the very folder this
// installation kept, of the same owner), with the one at `bundle` in one
// step, then removes the one that came out. On failure `bundle` is as it was
// and the kept bundle stays kept, unless the error text says otherwise.
Result<void> put_back_previous_bundle(const std::filesystem::path& bundle, const KeptBundle& kept);

}  // namespace quorvane
