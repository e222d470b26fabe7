/*
 * Fetches a resource for the updater with an HTTPS GET through libcurl, following redirects
 * itself. http_get loops over the addresses and chooses the headers each origin may receive,
 * get_by_route tries the proxy routes for one address in order, and get_once carries out a single
 * transfer. The callbacks fill one Transfer record, which get_once turns into a Hop or a failure
 * text. One deadline and one stop flag cover the whole request: both are looked at before each
 * address and take effect during a transfer too.
 */
#include "update/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>

#include <curl/curl.h>

#include "quorvane/text/byte_size.hpp"
#include "quorvane/text/concat.hpp"
#include "quorvane/url/url.hpp"
#include "update/proxy_route.hpp"

namespace quorvane {
namespace {

// Counts redirects followed, not requests: up to eleven addresses are asked, and a further
// redirect from the eleventh is an error.
constexpr int max_redirects = 10;
constexpr std::string_view request_stopped_text = "the request was stopped";

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

// libcurl's global set-up has to come before the first handle; call_once makes requests starting
// at the same time on other threads wait until it is done.
void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char outside ASCII may have.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Returns a view into `text`, which must outlive it. Line ends are stripped at the back only,
// which is enough to turn the "\r\n" that closes a header block into an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_success(long status) { return status >= 200 && status <= 299; }
// Other 3xx answers, such as 304, go back to the caller as they are, even when they carry a
// Location.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one transfer has seen so far; filled by libcurl's callbacks.
struct Transfer {
    CURL* handle = nullptr;
    // `body` never grows past this, so the subtraction in on_body cannot wrap below zero.
    std::size_t largest_body = 0;
    long status = 0;
    // Set at the blank line that ends the final answer's headers; from then on a failure counts as
    // one while reading the body.
    bool headers_done = false;
    bool cut_after_headers = false;  // a non-2xx answer whose body is not wanted
    std::optional<std::string> location;
    std::string body;
    bool over_limit = false;               // the body is longer than largest_body
    const char* callback_error = nullptr;  // why else a callback stopped the transfer
    const HttpRequest* request = nullptr;  // its progress listener and stop flag
    std::uint64_t announced = 0;           // the 2xx body's Content-Length, 0 when none
    std::uint64_t reported = 0;            // the body's size last told to the listener
    bool stopped = false;                  // the request's stop flag ended it
};

std::string too_large(std::size_t largest) {
    return concat("the response is larger than the ", byte_size_text(largest), " allowed for it");
}

// Runs a callback's body for libcurl, which must see no exception: one stops
// the transfer (answer 0) and is kept as the transfer's error.
template <typename Body>
std::size_t without_exceptions(Transfer* transfer, Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // A literal and not a built string, since an allocation here could fail again.
        transfer->callback_error = "the response is larger than the memory available for it";
    } catch (...) {
        transfer->callback_error = "the response could not be read";
    }
    // libcurl takes any count other than the one it handed over as a write error and ends the
    // transfer.
    return 0;
}

// Takes one complete header line, line end included. Returning its full size lets the transfer go
// on, returning 0 ends it.
std::size_t read_header_line(Transfer* transfer, std::string_view line) {
    // One transfer can bring several header blocks, for instance an interim answer before the real
    // one. Each status line drops the Location seen so far, so only the last block's counts.
    if (line.starts_with("HTTP/")) {
        transfer->location.reset();
        return line.size();
    }
    if (trim(line).empty()) {
        long status = 0;
        // This code leaves out a proxy's answer to CONNECT, so the blank line after that one reads
        // 0 here and is passed over like an interim answer.
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return line.size();  // an interim answer; the real one follows
        transfer->status = status;
        transfer->headers_done = true;
        if (!is_success(status)) {
            // Tells get_once that the write error caused by the next line is intended. Redirects
            // end this way too: their Location has been read by now and their body is not needed.
            transfer->cut_after_headers = true;
            return 0;  // ends the transfer: its body is never read
        }
        // Stays at -1 when the server announces no length; then on_body alone enforces the limit.
        // The tests for a positive value below keep -1 from being cast to a huge unsigned number.
        curl_off_t expected = -1;
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        if (expected > 0 && static_cast<std::uint64_t>(expected) > transfer->largest_body) {
            transfer->over_limit = true;
            return 0;  // refused before a byte of the body is held
        }
        // The check above bounds this reservation by largest_body, whatever length the server
        // announces.
        if (expected > 0) {
            transfer->body.reserve(static_cast<std::size_t>(expected));
            transfer->announced = static_cast<std::uint64_t>(expected);
        }
        return line.size();
    }
    auto colon = line.find(':');
    // Header names are compared without regard to case, and when Location is repeated the last one
    // wins. The value may be relative; http_get resolves it.
    if (colon != std::string_view::npos && lower(line.substr(0, colon)) == "location") {
        transfer->location = std::string(trim(line.substr(colon + 1)));
    }
    return line.size();
}

// The data is not null-terminated, so its length comes from size * count alone.
extern "C" std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    return without_exceptions(transfer, [&] { return read_header_line(transfer, {data, size * count}); });
}

extern "C" std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    return without_exceptions(transfer, [&]() -> std::size_t {
        // Compares with the room left, so no sum can overflow. With a limit of 100 and 90 bytes
        // held, a chunk of 10 is taken and one of 11 ends the transfer.
        if (size * count > transfer->largest_body - transfer->body.size()) {
            transfer->over_limit = true;
            return 0;
        }
        transfer->body.append(data, size * count);
        return size * count;
    });
}

// Called by libcurl while the transfer runs (about once a second when no
// byte moves): a set stop flag ends it, and a 2xx body's growth is told.
extern "C" int on_transfer_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    const HttpRequest& request = *transfer->request;
    if (request.stop != nullptr && request.stop->load()) {
        transfer->stopped = true;
        // Any value but 0 makes libcurl abort the transfer; `stopped` lets get_once tell this from
        // other failures.
        return 1;
    }
    const std::uint64_t received = transfer->body.size();
    // The listener hears only of growth: nothing before the headers are complete, nothing for an
    // answer that was cut, and nothing when the size is the one last told.
    if (!request.on_progress || !transfer->headers_done || transfer->cut_after_headers ||
        received == transfer->reported) {
        return 0;
    }
    transfer->reported = received;
    // The listener is the caller's code, and an exception from it must not pass through libcurl's
    // C frames.
    try {
        request.on_progress(received, transfer->announced);
    } catch (...) {
        transfer->callback_error = "the download's progress could not be told";
        return 1;
    }
    return 0;
}

// The system's CA bundle followed by the pinned certificate: trusting it
// beside the system's roots, not instead of them.
std::string trust_with_pin(CURL* handle, const std::string& pem) {
    std::string bundle;
    char* system_bundle = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr) {
        std::ifstream file(system_bundle, std::ios::binary);
        bundle.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // A PEM block has to begin on a line of its own, so a bundle without a final line end gets one
    // before the pin.
    if (!bundle.empty() && !bundle.ends_with('\n')) bundle += '\n';
    return bundle + pem;
}

// Host names are compared whole, so a pin for one name does not extend to its subdomains.
bool host_is_pinned(const url::Url& address, const HttpSettings& settings) {
    if (!settings.pinned_certificate || !address.host) return false;
    const std::string host = address.hostname();
    return std::ranges::find(settings.pinned_certificate->hosts, host) != settings.pinned_certificate->hosts.end();
}

// What one address answered. The body is empty unless the status is 2xx.
struct Hop {
    long status = 0;
    std::optional<std::string> location;
    std::string body;
};

using Clock = std::chrono::steady_clock;

std::string took_too_long(std::chrono::seconds total) {
    return concat("the request took longer than the ", total.count(), total.count() == 1 ? " second" : " seconds",
                  " allowed for it");
}

// Why one attempt failed; `proxy_unreachable`: the proxy itself could not
// be reached, so the next route may be tried.
struct HopFailure {
    HttpFailure failure;
    bool proxy_unreachable = false;
};

std::unexpected<HopFailure> hop_failure(std::string message, bool while_reading_body = false) {
    return std::unexpected(HopFailure{HttpFailure{std::move(message), while_reading_body}});
}

// One request without following its redirect, by `route`. `deadline`: when
// the whole request must be done by; `request`: its progress listener and
// stop flag.
std::expected<Hop, HopFailure> get_once(const url::Url& address, const ProxyRoute& route, const HttpHeaders& headers,
                                        const HttpSettings& settings, const HttpLimits& limits,
                                        std::optional<Clock::time_point> deadline, const HttpRequest& request) {
    // Each attempt gets a fresh handle, so no option, such as the pinned trust or a timeout,
    // carries over to the next route or address.
    CurlHandle handle(curl_easy_init());
    if (!handle) return hop_failure("the HTTP client could not be started");
    CURL* h = handle.get();

    HeaderList list;
    for (const auto& [name, value] : headers) {
        curl_slist* grown = curl_slist_append(list.get(), concat(name, ": ", value).c_str());
        if (grown == nullptr) return hop_failure("out of memory");
        // `grown` heads the same list that `list` still owns, so ownership is given up first;
        // reset alone would free the nodes just extended. When the append fails, `list` keeps the
        // old nodes and frees them on return.
        list.release();
        list.reset(grown);
    }

    Transfer transfer;
    transfer.handle = h;
    transfer.largest_body = limits.largest_body;
    transfer.request = &request;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string href = address.href();
    std::string trust;
    // Redirect following is off in libcurl unless asked for, so a redirect comes back to http_get,
    // which decides on headers and scheme before going on.
    curl_easy_setopt(h, CURLOPT_URL, href.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // requests run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
    // Both set, even when empty, so the environment's proxy variables are
    // never read: an empty proxy is a direct connection, an empty exception
    // list sends every host through the proxy chosen for it.
    curl_easy_setopt(h, CURLOPT_PROXY, route.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // libcurl leaves progress calls off by default; without this line on_transfer_progress would
    // not run and a set stop flag would go unnoticed during the transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl require that the certificate names the host asked for.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // One limit serves twice: for the connection phase, and for the time the speed may stay below
    // one byte per second. A slow download that keeps moving is not cut by it.
    const long stall = static_cast<long>(settings.stall_limit.count());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, stall);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall);
    if (deadline) {
        // The deadline is shared by all routes and redirects, so only what is left of it is given
        // here. It is rounded up and kept at 1 or more because libcurl takes 0 as no timeout: 0.4
        // ms left becomes 1, and so does a deadline already passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    }
    if (host_is_pinned(address, settings)) {
        trust = trust_with_pin(h, settings.pinned_certificate->pem);
        // With NOCOPY libcurl reads the text in place during the transfer, which is why `trust` is
        // declared outside this block. The blob struct itself is copied and may end here.
        curl_blob blob{trust.data(), trust.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }

    const CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK && !transfer.cut_after_headers) {
        // Our own flags come before libcurl's code, which shows a stop by a callback only as a
        // write error or an abort. A timeout is put down to the total time only once the deadline
        // has passed; otherwise a stall or connection limit ran out, and libcurl's text is used.
        std::string why = transfer.stopped                     ? std::string(request_stopped_text)
                          : transfer.over_limit                ? too_large(limits.largest_body)
                          : transfer.callback_error != nullptr ? std::string(transfer.callback_error)
                          : result == CURLE_OPERATION_TIMEDOUT && deadline && Clock::now() >= *deadline
                              ? took_too_long(limits.total_time)
                          : error_text[0] != '\0' ? std::string(error_text)
                                                  : std::string(curl_easy_strerror(result));
        const std::string way = route.direct() ? std::string() : concat(" through the proxy ", route.shown);
        if (transfer.headers_done) {
            return hop_failure(concat("could not read the response from ", href, way, ": ", why), true);
        }
        auto failed = hop_failure(concat("could not send the request to ", href, way, ": ", why));
        // Through a proxy, a failed connection means the one to the proxy itself, so the address
        // has not been asked yet and another route may be. A direct route never sets this.
        failed.error().proxy_unreachable =
            !route.direct() && (result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_COULDNT_CONNECT);
        return failed;
    }
    return Hop{transfer.status, std::move(transfer.location), std::move(transfer.body)};
}

// One request by the first route of the desktop's proxy settings for its
// address that can be reached.
std::expected<Hop, HttpFailure> get_by_route(const url::Url& address, const HttpHeaders& headers,
                                             const HttpSettings& settings, const HttpLimits& limits,
                                             std::optional<Clock::time_point> deadline, const HttpRequest& request) {
    auto routes = proxy_routes(settings.proxies, address.href());
    if (!routes) return std::unexpected(HttpFailure{std::move(routes.error()), false});
    // Relies on proxy_routes giving at least one route when it succeeds. With two unreachable
    // proxies before a direct route, the direct one is tried third and its outcome is final,
    // whatever it is.
    for (std::size_t next = 0;; ++next) {
        auto hop = get_once(address, (*routes)[next], headers, settings, limits, deadline, request);
        if (hop) return std::move(*hop);
        if (!hop.error().proxy_unreachable || next + 1 == routes->size()) {
            return std::unexpected(std::move(hop.error().failure));
        }
    }
}

}  // namespace

bool has_header(const HttpHeaders& headers, std::string_view name) {
    const std::string wanted = lower(name);
    return std::ranges::any_of(headers, [&](const auto& header) { return lower(header.first) == wanted; });
}

// An answer with any final status is a response, not a failure, so the caller has to look at the
// status. HttpFailure is for requests that got no complete answer or were refused here.
std::expected<HttpResponse, HttpFailure> http_get(std::string_view url, const HttpRequest& request,
                                                  const HttpSettings& settings) {
    initialise_curl_once();
    auto address = url::parse(url);
    if (!address) return std::unexpected(HttpFailure{address.error(), false});
    // The same test is made on each redirect target below, so get_by_route is only given https
    // addresses.
    if (address->scheme != "https") {
        return std::unexpected(HttpFailure{
            concat("refusing to request ", address->href(), ": the updater asks https addresses only"), false});
    }
    HttpHeaders headers = request.headers;
    // A configured Accept wins over request.accept, but only at the origins that receive the
    // configured headers; `elsewhere` carries request.accept alone.
    if (!has_header(headers, "Accept")) headers.emplace_back("Accept", request.accept);
    const HttpHeaders elsewhere = {{"Accept", request.accept}};
    std::optional<Clock::time_point> deadline;
    // A total time of zero or less means no overall deadline.
    if (request.limits.total_time.count() > 0) deadline = Clock::now() + request.limits.total_time;

    bool told = false;  // the withheld headers are said once per request
    for (int redirects = 0;; ++redirects) {
        // Without this check a deadline that ran out between two addresses would still start a
        // transfer, with the 1 ms minimum set in get_once.
        if (deadline && Clock::now() >= *deadline) {
            return std::unexpected(HttpFailure{concat("could not send the request to ", address->href(), ": ",
                                                      took_too_long(request.limits.total_time)),
                                               false});
        }
        // The configured headers may carry credentials meant for the feed's
        // own hosts: any other origin gets none of them, whoever named it (an
        // unsigned manifest, a redirect).
        const std::string origin = url::origin_of(*address).serialize();
        // Decided anew for each address, so a redirect back to a listed origin gets the headers
        // again. An origin includes the port: the same host on another port does not match.
        const bool trusted = std::ranges::find(request.header_origins, origin) != request.header_origins.end();
        if (!trusted && !request.headers.empty() && !told) {
            std::fprintf(stderr, "%s\n", headers_withheld_text(origin).c_str());
            told = true;
        }
        if (request.stop != nullptr && request.stop->load()) {
            return std::unexpected(HttpFailure{
                concat("could not send the request to ", address->href(), ": ", request_stopped_text), false});
        }
        auto hop = get_by_route(*address, trusted ? headers : elsewhere, settings, request.limits, deadline, request);
        if (!hop) return std::unexpected(std::move(hop.error()));
        // A redirect status without a Location cannot be followed and is returned as the final
        // answer.
        if (!is_redirect(hop->status) || !hop->location) return HttpResponse{hop->status, std::move(hop->body)};
        if (redirects == max_redirects) {
            return std::unexpected(HttpFailure{concat("Maximum (", max_redirects, ") redirects followed"), false});
        }
        // Resolved against the current address, so a Location of "/b" keeps its scheme, host and
        // port.
        auto next = url::parse(*hop->location, &*address);
        if (!next) {
            return std::unexpected(
                HttpFailure{concat("could not follow the redirect to ", *hop->location, ": ", next.error()), false});
        }
        if (next->scheme != "https") {
            return std::unexpected(HttpFailure{concat("refusing the redirect from ", address->href(), " to ",
                                                      next->href(), ": the updater follows redirects to https only"),
                                               false});
        }
        // Replaced only now, because the messages above still name the address that sent the
        // redirect.
        address = std::move(next);
    }
}

std::string headers_withheld_text(std::string_view origin) {
    return concat("not sending the updater's configured headers to ", origin,
                  ": only the origins of the update feed's addresses get them");
}

// 404 gives "404 Not Found"; a code that is not in the table, such as 599, gives just "599".
std::string status_with_reason(long status) {
    static constexpr std::pair<long, std::string_view> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases) {
        if (code == status) return concat(status, " ", phrase);
    }
    return std::to_string(status);
}

}  // namespace quorvane
