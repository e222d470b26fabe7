// The boundary between GLib's C callbacks and the shell's C++: no exception
// may unwind through GLib, so every callback body runs inside `guarded`.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>

#include <type_traits>
#include <utility>
#include "quorvane/support/unique_function.hpp"

#include <glib.h>

namespace quorvane::platform::gtk {

// Writes the one line on standard error for an exception caught at a C
// callback boundary.
inline void report_callback_failure(const char* where, std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s failed: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "%s failed: unknown error\n", where);
    }
}

// Runs `body`; an exception ends here as one line on standard error, and the
// callback answers `fallback`.
template <typename Body, typename Value = std::invoke_result_t<Body>>
requires(!std::is_void_v<Value>) Value guarded(const char* where, Value fallback, Body&& body)
noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        report_callback_failure(where, std::current_exception());
        return fallback;
    }
}

template <typename Body>
requires std::is_void_v<std::invoke_result_t<Body>>
void guarded(const char* where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        report_callback_failure(where, std::current_exception());
    }
}

// Runs `job` on the main thread: at once when called there, otherwise from
// the main loop soon. The job is destroyed on the main thread as well.
inline void invoke_on_main(quorvane::UniqueFunction<void()> job) {
    using Job = quorvane::UniqueFunction<void()>;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            guarded("a main-thread job", [data] { (*static_cast<Job*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), +[](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace quorvane::platform::gtk
