// How the shell's windows are known to the desktop and allowed to come
// forward: the application identifier on every toplevel, and the desktop's
// activation tokens handed to the window a click or a launch brings forward.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::platform::gtk {

// Gives every toplevel the process shows from now on, GTK's own dialogs
// included, `identifier` as its application id on Wayland, where GTK 3 would
// otherwise send the program name and the compositor could not match the
// window to the desktop entry named for the identifier. X11 windows take the
// identifier from the window class instead. Main thread, once the display is
// open.
void name_windows_for_the_desktop(const std::string& identifier);

// Lets the next window brought forward take the focus with the desktop's
// `token` (a Wayland activation token, or an X11 startup id), as a launcher
// or a notification server hands one over. An empty token changes nothing.
void use_activation_token(std::string_view token);

}  // namespace quorvane::platform::gtk
