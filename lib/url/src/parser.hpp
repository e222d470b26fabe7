// The basic URL parser, with the states the URL API's setters use as state
// overrides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvane/url/expected.hpp"
#include "quorvane/url/url.hpp"

namespace quorvane::url::detail {

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Runs the basic URL parser over `input` (UTF-8; invalid sequences read as
// U+FFFD). Without a state override `url` must be a fresh record and leading
// and trailing C0 controls and spaces are stripped; with one, `url` is
// modified in place, and a failure may leave the steps taken before it
// applied, as the standard's setters expect.
expected<void, std::string> basic_parse(std::string_view input, const Url* base, Url& url,
                                        std::optional<State> state_override);

}  // namespace quorvane::url::detail
