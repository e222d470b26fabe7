/*
 * Lets test builds make a page call throw or end without an answer, by a string in its arguments;
 * other builds compile both checks down to nothing.
 */
#include "page/forced_failure.hpp"

#include <stdexcept>

namespace quorvane {
namespace {

// Marked maybe_unused because builds without QUORVANE_FORCED_FAILURES leave it without a caller.
[[maybe_unused]] bool asks_for(const PageCall& call, const char* kind) {
    if (!call.args.is_object()) return false;
    auto found = call.args.find("quorvaneForcedFailure");
    return found != call.args.end() && *found == kind;
}

}  // namespace

#ifdef QUORVANE_FORCED_FAILURES

bool forced_failures_enabled() { return true; }

void check_forced_failure(const PageCall& call) {
    if (asks_for(call, "throw")) throw std::runtime_error("forced failure");
}

bool forced_silence(const PageCall& call) { return asks_for(call, "silence"); }

#else

bool forced_failures_enabled() { return false; }
void check_forced_failure(const PageCall&) {}
bool forced_silence(const PageCall&) { return false; }

#endif

}  // namespace quorvane
