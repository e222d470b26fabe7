// The Linux window shell: GTK 3 windows holding WebKitGTK 4.1 webviews.
#pragma once

#include <memory>

#include "quorvane/platform/backend.hpp"

namespace quorvane::platform::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace quorvane::platform::gtk
