// The labels of the application's windows: fixed texts, which the access
// policy names too.
#pragma once

namespace quorvane {

inline constexpr const char* main_window_label = "main";
inline constexpr const char* report_window_label = "report";

}  // namespace quorvane
