// A page's zoom: the View menu's steps and Ctrl with the scroll wheel, at
// the levels of quorvane/platform/zoom_levels.hpp.
#pragma once

#include <functional>

#include <webkit2/webkit2.h>

namespace quorvane::platform::gtk {

enum class ZoomStep { In, Out, ActualSize };

// Sets the webview's zoom one step from where it is; the level now.
double step_zoom(WebKitWebView* webview, ZoomStep step);

// Zooms the page in or out a step for each notch of the scroll wheel turned
// with Ctrl held (the page does not scroll then); `zoomed` hears each new
// level. The handler lives as long as the webview.
void follow_zoom_wheel(WebKitWebView* webview, std::function<void(double)> zoomed);

}  // namespace quorvane::platform::gtk
