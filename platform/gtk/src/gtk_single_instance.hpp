// One running shell per user session: the application's identifier is its
// name on the session bus. A second launch finds the name taken, asks the
// running shell to come forward (it presents its main window) and ends.
#pragma once

#include <string>

#include <gio/gio.h>

namespace quorvane::platform::gtk {

enum class Registration {
    Primary,    // this process holds the name, or there is no bus to ask
    Forwarded,  // another process holds it and was asked to come forward
    OwnerGone,  // the process that held it ended meanwhile: try again
    Failed,     // registering or asking failed (a line on standard error)
};

// Registers `application` on the session bus. When another process holds the
// name, asks it to activate (passing on this launch's startup notification
// id) and waits for its answer; one line on standard error says what
// happened.
Registration register_single_instance(GApplication* application);

// Gives up the application's name on the bus and waits until the bus has
// done so, so that a process started after this call can take it.
void release_single_instance(GApplication* application);

}  // namespace quorvane::platform::gtk
