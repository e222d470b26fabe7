// What a backend does when a window's page cannot be shown: the failure in
// plain words, when to try again, and when a web process that keeps dying
// is given up on. Plain decisions, the same for every backend; the backend
// tells the failures apart and shows the shell's error page (error_page.hpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::platform {

// Why the top frame's page could not be loaded.
enum class LoadFailure {
    NoNetwork,              // the computer is offline, or the network cannot reach the host
    HostNotFound,           // the host's name does not resolve
    ConnectionRefused,      // the host answers but nothing listens
    CertificateNotTrusted,  // the server's TLS certificate is not trusted
    TimedOut,               // the host did not answer in time
    Other,                  // anything else that ended the load
};

// Why a window's web process ended without being asked to.
enum class PageEnd {
    Crashed,
    OutOfMemory,  // stopped for using more memory than allowed
};

// What the error page says, in the user's words.
inline std::string describe(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::NoNetwork:
            return "This computer is not connected to a network.";
        case LoadFailure::HostNotFound:
            return "The server's address could not be found.";
        case LoadFailure::ConnectionRefused:
            return "The server refused the connection.";
        case LoadFailure::CertificateNotTrusted:
            return "The server's security certificate is not trusted, so the connection was not made.";
        case LoadFailure::TimedOut:
            return "The server took too long to answer.";
        case LoadFailure::Other:
            break;
    }
    return "The page could not be loaded.";
}

inline std::string describe(PageEnd end) {
    return end == PageEnd::OutOfMemory ? "The page used more memory than allowed and was stopped."
                                       : "The page stopped unexpectedly.";
}

// The same for standard error, after "... failed: ".
inline std::string support_text(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::NoNetwork:
            return "no network";
        case LoadFailure::HostNotFound:
            return "host not found";
        case LoadFailure::ConnectionRefused:
            return "connection refused";
        case LoadFailure::CertificateNotTrusted:
            return "TLS certificate not trusted";
        case LoadFailure::TimedOut:
            return "timed out";
        case LoadFailure::Other:
            break;
    }
    return "load failed";
}

inline std::string support_text(PageEnd end) {
    return end == PageEnd::OutOfMemory ? "it exceeded its memory limit" : "it crashed";
}

// A certificate the shell does not trust stays untrusted: the load is not
// tried again on its own (and the error page offers no way past it).
inline bool retries_automatically(LoadFailure failure) { return failure != LoadFailure::CertificateNotTrusted; }

// How long to wait before the `attempt`th automatic retry (1 for the first):
// doubling from two seconds, capped at a minute.
inline std::chrono::seconds retry_delay(unsigned attempt) {
    constexpr std::chrono::seconds first{2};
    constexpr std::chrono::seconds longest{60};
    const unsigned doublings = std::min(attempt == 0 ? 0u : attempt - 1, 6u);
    return std::min(first * (1 << doublings), longest);
}

// The web process crashes a window lets pass with a reload: a crash is given
// up on (the error page with "Reload" instead) when it is the third within
// ten minutes.
struct CrashHistory {
    static constexpr std::size_t crashes_given_up_on = 3;
    static constexpr std::chrono::minutes span{10};
    std::vector<std::chrono::steady_clock::time_point> recent;

    // Records a crash at `now`; true when the window should reload on its own.
    bool reload_after(std::chrono::steady_clock::time_point now) {
        std::erase_if(recent, [now](auto at) { return now - at >= span; });
        recent.push_back(now);
        return recent.size() < crashes_given_up_on;
    }
};

}  // namespace quorvane::platform
