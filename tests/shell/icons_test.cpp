// The application icon: the installed sizes drawn by the build, and the
// interface's committed copies (favicon and About image), which must still
// show the one drawing. Drawn here through gdk-pixbuf, whose SVG loader is
// the same renderer the build uses.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct PixbufDeleter {
    void operator()(GdkPixbuf* pixbuf) const
    {
        g_object_unref(pixbuf);
    }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

Pixbuf load(const std::filesystem::path& path, int size = -1)
{
    GError* error = nullptr;
    GdkPixbuf* pixbuf = size > 0 ? gdk_pixbuf_new_from_file_at_scale(path.c_str(), size, size, FALSE, &error)
                                 : gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << path << ": " << error->message;
        g_error_free(error);
    }
    return Pixbuf(pixbuf);
}

// The largest difference of one channel of one pixel, both taken as RGBA.
int largest_difference(GdkPixbuf* a, GdkPixbuf* b)
{
    Pixbuf first(gdk_pixbuf_add_alpha(a, FALSE, 0, 0, 0));
    Pixbuf second(gdk_pixbuf_add_alpha(b, FALSE, 0, 0, 0));
    int largest = 0;
    const int width = gdk_pixbuf_get_width(first.get());
    const int height = gdk_pixbuf_get_height(first.get());
    for (int y = 0; y < height; ++y) {
        const guchar* row_a = gdk_pixbuf_get_pixels(first.get()) + y * gdk_pixbuf_get_rowstride(first.get());
        const guchar* row_b = gdk_pixbuf_get_pixels(second.get()) + y * gdk_pixbuf_get_rowstride(second.get());
        for (int x = 0; x < width * 4; ++x)
            largest = std::max(largest, std::abs(int(row_a[x]) - int(row_b[x])));
    }
    return largest;
}

const std::filesystem::path source_dir = DUZOZA_SOURCE_DIR;
const std::filesystem::path build_dir = DUZOZA_BUILD_DIR;
const std::filesystem::path drawing = source_dir / "resources/desktop/com.zavuvuzed.duzoza-agents-app.svg";

TEST(Icons, InterfaceCopiesMatchTheDrawing)
{
    struct Copy {
        const char* path;
        int size;
    };
    for (const Copy& copy : {Copy{"ui/static/favicon.png", 128}, Copy{"ui/static/app-icon.png", 256}}) {
        auto committed = load(source_dir / copy.path);
        auto drawn = load(drawing, copy.size);
        ASSERT_TRUE(committed && drawn) << copy.path;
        ASSERT_EQ(gdk_pixbuf_get_width(committed.get()), copy.size) << copy.path;
        ASSERT_EQ(gdk_pixbuf_get_height(committed.get()), copy.size) << copy.path;
        // A few steps of rounding between two renderer versions pass; a
        // changed drawing does not. scripts/icons.sh draws the copies again.
        EXPECT_LE(largest_difference(committed.get(), drawn.get()), 8)
            << copy.path << " no longer shows " << drawing << "; run scripts/icons.sh";
    }
}

TEST(Icons, BuildDrawsEveryThemeSizeWithTransparentCorners)
{
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const auto dimension = std::to_string(size) + "x" + std::to_string(size);
        auto icon = load(build_dir / "share/icons/hicolor" / dimension / "apps/com.zavuvuzed.duzoza-agents-app.png");
        ASSERT_TRUE(icon) << dimension;
        EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), size);
        EXPECT_EQ(gdk_pixbuf_get_height(icon.get()), size);
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon.get())) << dimension;
        // The tile's rounded corner leaves the top-left pixel clear.
        EXPECT_EQ(gdk_pixbuf_get_pixels(icon.get())[3], 0) << dimension;
    }
    EXPECT_TRUE(
        std::filesystem::exists(build_dir / "share/icons/hicolor/scalable/apps/com.zavuvuzed.duzoza-agents-app.svg"));
}

} // namespace
