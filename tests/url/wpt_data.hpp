// Reading the web-platform-tests JSON data in place under
// QUORVANE_TESTDATA_DIR.
#pragma once

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace quorvane::url::testing {

using nlohmann::json;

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

inline json load_wpt_json(const std::string& name) {
    std::ifstream file(std::string(QUORVANE_TESTDATA_DIR) + "/wpt/" + name);
    if (!file) return json();
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return json::parse(replace_lone_surrogate_escapes(text));
}

}  // namespace quorvane::url::testing
