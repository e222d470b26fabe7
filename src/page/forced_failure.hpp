// Failures on purpose, for tests of the shell itself: test builds (configured
// with QUORVANE_FORCED_FAILURES) let a page call ask its command to fail, so
// that tests can show that every call is answered however its command ends.
// A call asks with the argument "quorvaneForcedFailure":
//   "throw"    the command throws; the page gets "command <name> failed: forced failure"
//   "silence"  the command's task ends without answering; the page gets
//              "command <name> ended without an answer"
// Other builds ignore the argument: there both checks do nothing.
#pragma once

#include "page/page_call.hpp"

namespace quorvane {

// True when this build honours "quorvaneForcedFailure".
bool forced_failures_enabled();

// Throws when the call asks for "throw".
void check_forced_failure(const PageCall& call);

// True when the call asks for "silence".
bool forced_silence(const PageCall& call);

}  // namespace quorvane
