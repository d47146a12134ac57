// Saves what an X window shows on screen as PNG: zarn-shot WINDOW-ID OUT.png
// Prints the picture's width, height and how many different colours it holds
// (up to 1000), so a caller can tell a drawn window from an empty one.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zarn-shot WINDOW-ID OUT.png\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "zarn-shot: no display\n");
    return 2;
  }
  auto xid = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), xid);
  if (window == nullptr) {
    std::fprintf(stderr, "zarn-shot: no such window\n");
    return 2;
  }
  int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  if (picture == nullptr || !gdk_pixbuf_save(picture, argv[2], "png", nullptr, nullptr)) {
    std::fprintf(stderr, "zarn-shot: could not read or save the window\n");
    return 2;
  }
  std::set<unsigned> colours;
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
  for (int y = 0; y < height && colours.size() < 1000; ++y) {
    for (int x = 0; x < width && colours.size() < 1000; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | unsigned(p[2]));
    }
  }
  std::printf("%d %d %zu\n", gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture), colours.size());
  g_object_unref(picture);
  return 0;
}
