// The core's one error vocabulary: an operation answers its value or a text
// that describes what failed. There are no error codes.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quorvane {

template <typename T = void>
using Result = std::expected<T, std::string>;

using Failure = std::unexpected<std::string>;

// The failure with this text.
inline Failure fail(std::string text) { return Failure(std::move(text)); }

// Hands another result's failure on unchanged: `if (!read) return propagate(read);`
template <typename T>
Failure propagate(const std::expected<T, std::string>& failed) {
    return Failure(failed.error());
}
template <typename T>
Failure propagate(std::expected<T, std::string>&& failed) {
    return Failure(std::move(failed).error());
}

}  // namespace quorvane
