#include "shell/interface_thread.hpp"

namespace duzoza::shell::detail {

void run_on_interface_thread(GSourceFunc function, gpointer data, GDestroyNotify notify)
{
    GMainContext* context = g_main_context_default();
    // Owning the default context is what running its loop means; a thread
    // that only could take it (any thread, when no loop runs) must not.
    if (g_main_context_is_owner(context)) {
        while (function(data) != G_SOURCE_REMOVE) { }
        if (notify != nullptr)
            notify(data);
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, function, data, notify);
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace duzoza::shell::detail
