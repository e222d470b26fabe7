// Small text helpers (libstdc++ 12 has no std::format).
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Joins the pieces into one string; numbers are written in decimal.
template <typename... Parts>
std::string concat(const Parts&... parts) {
    std::string out;
    auto append = [&out](const auto& part) {
        using Part = std::decay_t<decltype(part)>;
        if constexpr (std::is_arithmetic_v<Part> && !std::is_same_v<Part, char>) {
            out += std::to_string(part);
        } else {
            out += part;
        }
    };
    (append(parts), ...);
    return out;
}

// `text` in double quotes, for error messages that quote a value.
inline std::string in_quotes(std::string_view text) { return concat("\"", text, "\""); }

}  // namespace quorvane
