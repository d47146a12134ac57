// Saves what an X window shows on screen as PNG: zarn-shot WINDOW-ID OUT.png
// Prints the picture's width and height.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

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
  std::printf("%d %d\n", gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture));
  g_object_unref(picture);
  return 0;
}
