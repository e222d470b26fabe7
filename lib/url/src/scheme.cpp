// Special schemes and their default ports.
#include "quorvane/url/url.hpp"

#include <array>
#include <utility>

namespace quorvane::url {
namespace {

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> special_schemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    for (const auto& special : special_schemes) {
        if (special.name == scheme) return true;
    }
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& special : special_schemes) {
        if (special.name == scheme) return special.port;
    }
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

}  // namespace quorvane::url
