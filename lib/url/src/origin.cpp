// Origins of URLs and their comparison.
#include "quorvane/url/url.hpp"

namespace quorvane::url {

Origin origin_of(const Url& url) {
    if (url.scheme == "blob") {
        // A blob: URL's origin is that of the URL in its path, when that is
        // an http(s) URL. (No blob URL store here to consult first.)
        auto inner = parse(url.pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin_of(*inner);
        return Origin{};
    }
    if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
        url.scheme == "wss") {
        // A hand-built record may spell out the default port; origins never do.
        std::optional<std::uint16_t> port = url.port;
        if (port == default_port(url.scheme)) port.reset();
        return Origin{false, url.scheme, url.host.value_or(std::string()), port};
    }
    // file: origins are left opaque, as the standard allows; every other
    // scheme has an opaque origin.
    return Origin{};
}

bool same_origin(const Origin& a, const Origin& b) {
    // Each opaque origin is unique; these records carry no identity, so an
    // opaque origin equals nothing, itself included.
    if (a.opaque || b.opaque) return false;
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string Origin::serialize() const {
    if (opaque) return "null";
    std::string out = scheme + "://" + host;
    if (port) {
        // Appended, not as ":" + ...: GCC 12 warns falsely (-Wrestrict) on a
        // string literal plus a temporary string (GCC bug 105651).
        out.push_back(':');
        out += std::to_string(*port);
    }
    return out;
}

}  // namespace quorvane::url
