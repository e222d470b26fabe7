#include "idna.hpp"

#include "errors.hpp"
#include "quorvane/url/uts46.hpp"

namespace quorvane::url::detail {

expected<std::string, std::string> domain_to_ascii(std::u32string_view domain) {
    // An all-ASCII domain is only lower-cased: its "xn--" labels are taken
    // as they are, not decoded and validated (so "xn--" and "xn--a" are
    // hosts). Every other domain goes through UTS #46 whole, its ASCII
    // labels included.
    bool ascii = true;
    for (char32_t c : domain) ascii = ascii && c < 0x80;
    if (ascii) {
        std::string out;
        out.reserve(domain.size());
        for (char32_t c : domain) out.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c));
        return out;
    }
    auto result = uts46::to_ascii(domain);
    if (!result) return unexpected(std::string(errors::invalid_idn));
    if (result->empty()) return unexpected(std::string(errors::empty_host));
    return result;
}

}  // namespace quorvane::url::detail
