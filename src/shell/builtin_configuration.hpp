// The configuration record of this build, from the constants that the
// build-time generator compiled into the executable.
#pragma once

#include "config/configuration.hpp"

namespace quorvane {

// Builds the record; a damaged executable aborts with a line on standard
// error, since nothing can run without it.
Configuration materialise_configuration();

}  // namespace quorvane
