// Handing work to the interface thread: the one that runs the GTK main loop
// and may alone touch GTK, WebKit and JavaScriptCore objects.
// Internal to the shell library.
#pragma once

#include <glib.h>

namespace duzoza::shell::detail {

// Runs `function(data)` on the interface thread until it returns
// G_SOURCE_REMOVE, then `notify(data)` when given: at once when called on
// the thread that runs the main loop, else from that loop. Never on another
// thread: g_main_context_invoke would run it right on a worker that can take
// the default context, as any thread can whenever no loop runs it (before
// the main loop starts, and after it returned while commands still finish).
// Work handed over after the main loop ended is never run.
void run_on_interface_thread(GSourceFunc function, gpointer data, GDestroyNotify notify = nullptr);

} // namespace duzoza::shell::detail
