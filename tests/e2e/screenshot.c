// Writes what an X screen shows as a PNG, window manager's frames and
// shadows included, which the web driver's screenshots of the page leave
// out. For looking at the real window under the end-to-end tier's display:
//
//   screenshot <file.png> [x y width height [scale]]
//
// The display comes from DISPLAY; a rectangle cuts the picture down to
// that part of the screen, drawn `scale` times larger.
#include <gdk/gdk.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 6 && argc != 7) {
        fprintf(stderr, "usage: screenshot <file.png> [x y width height [scale]]\n");
        return 2;
    }
    if (!gdk_init_check(&argc, &argv)) {
        fprintf(stderr, "screenshot: cannot open the display\n");
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    int x = 0;
    int y = 0;
    int width = gdk_window_get_width(root);
    int height = gdk_window_get_height(root);
    int scale = 1;
    if (argc >= 6) {
        x = atoi(argv[2]);
        y = atoi(argv[3]);
        width = atoi(argv[4]);
        height = atoi(argv[5]);
        scale = argc == 7 ? atoi(argv[6]) : 1;
    }
    if (width <= 0 || height <= 0 || scale < 1 || scale > 16) {
        fprintf(stderr, "screenshot: bad rectangle\n");
        return 2;
    }
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
    if (shot != NULL && scale > 1) {
        GdkPixbuf* larger = gdk_pixbuf_scale_simple(shot, width * scale, height * scale, GDK_INTERP_NEAREST);
        g_object_unref(shot);
        shot = larger;
    }
    GError* error = NULL;
    if (shot == NULL || !gdk_pixbuf_save(shot, argv[1], "png", &error, NULL)) {
        fprintf(stderr, "screenshot: %s\n", error != NULL ? error->message : "nothing read");
        return 1;
    }
    g_object_unref(shot);
    return 0;
}
