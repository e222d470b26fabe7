// Reading the web-platform-tests JSON data in place under
// QUORVANE_TESTDATA_DIR (a compile definition: the folder holding wpt/).
// The data is not part of the checkout; a test that finds its file missing
// skips itself with a message saying where to get it.
#pragma once

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvane::wpt {

using nlohmann::json;

inline std::string data_path(const std::string& name) { return std::string(QUORVANE_TESTDATA_DIR) + "/wpt/" + name; }

// `upstream_path` is the file's place in the web-platform-tests repository,
// such as "url/resources/urltestdata.json".
inline std::string missing_data_message(const std::string& upstream_path) {
    const std::string name = upstream_path.substr(upstream_path.rfind('/') + 1);
    return name + " not found at " + data_path(name) + ": get " + upstream_path +
           " from the web-platform-tests repository (https://github.com/web-platform-tests/wpt) and put it in "
           "wpt/ under ../shared/testdata beside the checkout, or configure with QUORVANE_TESTDATA_DIR set to a "
           "folder holding wpt/" +
           name;
}

// The data holds lone UTF-16 surrogate escapes (JavaScript strings); a URL
// API receives them as U+FFFD, and the JSON reader refuses them, so they are
// rewritten to \uFFFD before parsing.
inline std::string replace_lone_surrogate_escapes(const std::string& text) {
    const auto surrogate_at = [&](std::size_t i) -> unsigned {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return 0;
        const unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
        return value >= 0xD800 && value <= 0xDFFF ? value : 0;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        const unsigned unit = surrogate_at(i);
        if (unit == 0) {  // any other escape: copy it whole
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        const unsigned following = surrogate_at(i + 6);
        if (unit < 0xDC00 && following >= 0xDC00) {
            out.append(text, i, 12);
            i += 12;
        } else {
            out += "\\uFFFD";
            i += 6;
        }
    }
    return out;
}

// The file's JSON, or nothing when the file is not there. A file that is
// there but does not parse throws, failing the test: that is broken data,
// not missing data.
inline std::optional<json> load(const std::string& name) {
    std::ifstream file(data_path(name));
    if (!file) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return json::parse(replace_lone_surrogate_escapes(text));
}

}  // namespace quorvane::wpt
