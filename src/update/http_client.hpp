// HTTPS GET requests for the updater, through libcurl. Certificates and host
// names are always checked; a development build may add its pinned
// certificate for the pinned hosts only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/platform/types.hpp"

namespace quorvane {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpSettings {
    std::string user_agent;
    std::optional<platform::PinnedCertificate> pinned_certificate;
    // A transfer that moves no byte for this long fails. The total time is
    // bounded only where a request's limits say so, so a slow but moving
    // download finishes.
    std::chrono::seconds stall_limit{60};
    // Asked for every address requested, each redirect too: the proxies the
    // desktop's settings name for it (proxy_route.hpp), tried in order; the
    // next only when one cannot be reached. Absent: direct connections.
    // libcurl's own reading of http_proxy, https_proxy and no_proxy is off
    // either way: the resolver reads them where the desktop says so.
    platform::ProxyResolver proxies = {};
};

// What one request may make the shell hold or wait for.
struct HttpLimits {
    // A longer body (announced or received) fails the request.
    std::size_t largest_body = std::numeric_limits<std::size_t>::max();
    // The whole request, redirects included; zero: no bound beyond the stall
    // limit.
    std::chrono::seconds total_time{0};
};

struct HttpRequest {
    // The configured headers: sent only to an address whose origin is one of
    // `header_origins`, the first address and every redirect alike.
    HttpHeaders headers;
    // Serialised origins ("https://host" or "https://host:port").
    std::vector<std::string> header_origins;
    // Sent as the Accept header when `headers` holds none or is not sent.
    std::string accept;
    HttpLimits limits = {};
    // Told on the requesting thread, while a 2xx body arrives, how many of
    // its bytes have come and how many its Content-Length announced (0: none).
    std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
    // Set from any thread to stop the request: it fails soon after (within
    // about a second, also while no byte moves), saying it was stopped.
    const std::atomic<bool>* stop = nullptr;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // read only for a status from 200 to 299
};

struct HttpFailure {
    std::string message;
    // False: no response arrived (name resolution, connection, TLS, redirects).
    // True: a 2xx response arrived but its body could not be read whole.
    bool while_reading_body = false;
};

// True when `headers` holds a header of this name (any letter case).
bool has_header(const HttpHeaders& headers, std::string_view name);

// Sends a GET with the request's headers (and the User-Agent), following up
// to 10 redirects (301, 302, 303, 307, 308). An address outside the
// request's header origins gets the Accept header and the User-Agent only,
// and the first such address is named in a line on standard error (see
// headers_withheld_text). Only https addresses are asked:
// an http address, or a redirect to one, fails. The body of a non-2xx answer
// is not read. A known Content-Length is reserved up front, so the body is
// held once and never copied. Each address goes the way `settings.proxies`
// says; a failed lookup fails the request with its text, and nothing is sent.
std::expected<HttpResponse, HttpFailure> http_get(std::string_view url, const HttpRequest& request,
                                                  const HttpSettings& settings);

// The line on standard error for a request whose configured headers are
// not sent to `origin`.
std::string headers_withheld_text(std::string_view origin);

// "404 Not Found": the code and its standard reason phrase (the code alone
// when it has none).
std::string status_with_reason(long status);

}  // namespace quorvane
