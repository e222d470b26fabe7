// An archive library reader or writer owned by one object, and its error
// text.
#pragma once

#include <archive.h>

#include <memory>
#include <string>
#include <string_view>

#include "quorvane/text/concat.hpp"

namespace quorvane {

struct ArchiveFree {
    void operator()(archive* handle) const { archive_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

// "<what>: <the library's text>".
inline std::string archive_failure(archive* handle, std::string_view what) {
    const char* text = archive_error_string(handle);
    return concat(what, ": ", text != nullptr ? text : "the archive library gave no reason");
}

}  // namespace quorvane
