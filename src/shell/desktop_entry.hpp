// What the desktop integration of the Linux bundle installs (the desktop
// file in packaging/ and the install rules in src/CMakeLists.txt): the name
// of the application's icon in the icon theme.
#pragma once

namespace quorvane {

inline constexpr const char* installed_icon_name = "quorvane-tessarine";

}  // namespace quorvane
