// The yardstick of the start-up benchmark: a bare GTK 3 window with a
// WebKitGTK 4.1 view of the same size as the application's, showing a
// trivial page. The paint probe the application injects when benchmarked is
// injected here too, and its messages go to standard output the same way
// ("paint-probe: first", "paint-probe: settled <ms>"). Runs until killed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/paint_probe.hpp"

namespace {

constexpr char k_page[] = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bare</title></head>"
                          "<body><div style=\"display: contents\"><main><h1>Bare window</h1>"
                          "<p>A trivial page.</p></main></div></body></html>";

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::printf("paint-probe: %s\n", text);
    std::fflush(stdout);
    g_free(text);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gtk_init(&argc, &argv);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-received::") + duzoza::shell::paint_probe_channel).c_str(),
                     G_CALLBACK(on_probe), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, duzoza::shell::paint_probe_channel);
    WebKitUserScript* probe =
        webkit_user_script_new(duzoza::shell::paint_probe_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), k_page, nullptr);
    gtk_main();
    return 0;
}
