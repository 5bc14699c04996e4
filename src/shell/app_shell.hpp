// The desktop shell: one GTK window with its own title bar and menu and the
// web view that shows the interface, the custom scheme that serves it, the
// bridge to the dispatcher, events to the page, native dialogs, the opener,
// window dragging, the window-state file and the desktop colour scheme.
// This is the only code that includes GTK or WebKit.
#pragma once

#include "shell/app_context.hpp"

namespace duzoza::shell {

// Builds the shell with the context, creates the window, runs the set-up
// hook (which builds the application state) and then the event loop until
// the window closes. Returns the process exit status; a failed set-up hook
// ends the process with a fatal message instead.
int run_shell(AppContext context, int argc, char** argv);

} // namespace duzoza::shell
