/* A stand-in for the desktop portal's settings interface on a private
 * session bus, for the end-to-end tests: it answers the colour-scheme
 * setting and announces a change whenever a line arrives on standard input
 * ("dark" or "light"). It prints "ready" once it owns the portal's name.
 *
 *   cc fake_portal.c $(pkg-config --cflags --libs gio-2.0) -o fake-portal
 */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* GDBus checks incoming calls against this description and refuses unknown methods or wrong
   argument types itself, so on_method can unpack two strings without checking. */
static const char k_introspection[] =
    "<node>"
    "  <interface name='org.freedesktop.portal.Settings'>"
    "    <method name='Read'>"
    "      <arg type='s' name='namespace' direction='in'/>"
    "      <arg type='s' name='key' direction='in'/>"
    "      <arg type='v' name='value' direction='out'/>"
    "    </method>"
    "    <method name='ReadOne'>"
    "      <arg type='s' name='namespace' direction='in'/>"
    "      <arg type='s' name='key' direction='in'/>"
    "      <arg type='v' name='value' direction='out'/>"
    "    </method>"
    "    <signal name='SettingChanged'>"
    "      <arg type='s' name='namespace'/>"
    "      <arg type='s' name='key'/>"
    "      <arg type='v' name='value'/>"
    "    </signal>"
    "    <property name='version' type='u' access='read'/>"
    "  </interface>"
    "</node>";

/* Starts as dark, so a read before any input answers 1. on_input writes it and on_method reads it,
   both on the main loop's thread, so it needs no lock. */
static guint32 g_scheme = 1; /* 1 dark, 2 light */
static GDBusConnection* g_connection = NULL;

static void on_method(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    (void)connection, (void)sender, (void)path, (void)interface, (void)data;
    const gchar* name_space = NULL;
    const gchar* key = NULL;
    /* The & borrows the strings from parameters: they must not be freed or kept after this call. */
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (strcmp(name_space, "org.freedesktop.appearance") != 0 || strcmp(key, "color-scheme") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        /* An invocation is answered once, and the error above has already used it up. */
        return;
    }
    /* For dark, ReadOne answers (<uint32 1>) and Read answers (<<uint32 1>>). The new values are
       floating references that each container takes over, so nothing is released here. */
    GVariant* value = g_variant_new_uint32(g_scheme);
    /* Read wraps the value once more than ReadOne, as the portal does. */
    if (strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

static GVariant* on_property(GDBusConnection* connection, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* property, GError** error, gpointer data) {
    (void)connection, (void)sender, (void)path, (void)interface, (void)property, (void)error, (void)data;
    /* The description declares a single property, so its name need not be looked at. */
    return g_variant_new_uint32(2);
}

static const GDBusInterfaceVTable k_vtable = {on_method, on_property, NULL, {0}};

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
    (void)condition, (void)data;
    gchar* line = NULL;
    /* End of input or a read error stops the loop, so closing standard input ends the program. */
    if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit((GMainLoop*)data);
        return G_SOURCE_REMOVE;
    }
    /* The line keeps its newline, so a prefix is compared, not the whole text. Any line that does
       not start with "dark" counts as light, an empty one too. */
    g_scheme = g_str_has_prefix(line, "dark") ? 1 : 2;
    g_free(line);
    g_dbus_connection_emit_signal(g_connection, NULL, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(g_scheme)),
                                  NULL);
    /* Flushed before "changed" is printed, so whoever reads that word knows the signal has left
       this process. */
    g_dbus_connection_flush_sync(g_connection, NULL, NULL);
    printf("changed\n");
    /* Standard output into a pipe is buffered in full; without the flush the waiting test would
       not see the line. */
    fflush(stdout);
    return G_SOURCE_CONTINUE;
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)name, (void)data;
    printf("ready\n");
    fflush(stdout);
}

/* Also called when the name could not be taken in the first place, not only when it is lost later. */
static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)data;
    fprintf(stderr, "fake portal: could not own %s\n", name);
    g_main_loop_quit((GMainLoop*)data);
}

int main(void) {
    GError* error = NULL;
    g_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (g_connection == NULL) {
        fprintf(stderr, "fake portal: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_introspection, NULL);
    /* Registered before the name is requested, so a client that sees the name, or a test that
       reads "ready", finds the object in place. */
    g_dbus_connection_register_object(g_connection, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                      &k_vtable, NULL, NULL, NULL);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    /* Without queueing, a name that is already owned fails at once through on_name_lost instead of
       waiting for its owner to leave. */
    g_bus_own_name_on_connection(g_connection, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                 on_name, on_name_lost, loop, NULL);
    GIOChannel* input = g_io_channel_unix_new(0);
    /* G_IO_HUP wakes on_input when the other end closes with nothing left to read. */
    g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_input, loop);
    g_main_loop_run(loop);
    return 0;
}
