// The desktop's proxy settings through GIO's default proxy resolver: GNOME's
// or KDE's settings, an automatic configuration script (through libproxy or
// the PAC runner) or the environment's http_proxy, https_proxy and no_proxy,
// whichever GIO finds in force: the same answers the webviews' network
// process gets.
#pragma once

#include "quorvane/platform/types.hpp"

namespace quorvane::platform::gtk {

// GIO's default resolver, made here when it is not yet: call it on the main
// thread, so that the resolver hears of changed settings on the main loop.
// The lookups it answers are synchronous and may run on any thread.
ProxyResolver desktop_proxy_resolver();

}  // namespace quorvane::platform::gtk
