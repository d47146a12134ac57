// Puts a text or a picture on the clipboard through the program's clipboard
// back end and ends the way the program does: its GTK main loop returns.
//   clipboard_writer text TEXT
//   clipboard_writer picture WIDTH HEIGHT   (the pixels of written_picture.h)
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "clipboard/gtk_clipboard.h"
#include "shell/main_thread.h"
#include "written_picture.h"

int main(int argc, char** argv) {
  zarn::linux_shell::adopt_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  const std::string what = argc > 1 ? argv[1] : "";
  zarn::linux_clipboard::GtkClipboard clipboard;
  std::expected<void, std::string> written = std::unexpected(std::string("usage"));
  if (what == "text" && argc == 3) written = clipboard.write_text(argv[2]);
  if (what == "picture" && argc == 4)
    written = clipboard.write_image(zarn::test::written_picture(static_cast<std::uint32_t>(std::stoul(argv[2])),
                                                                static_cast<std::uint32_t>(std::stoul(argv[3]))));
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}
