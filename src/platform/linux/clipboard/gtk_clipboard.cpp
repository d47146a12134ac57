/*
 * Puts text and pictures on the desktop clipboard through GTK and reads a picture back as PNG.
 * Each method carries its work to the event-loop thread and waits for it, with an error prepared
 * beforehand as the answer if the work never runs. Pictures are checked before they go there and
 * confirmed after they are set.
 */
#include "clipboard/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <limits>

#include "shell/main_thread.h"

namespace zarn::linux_clipboard {
namespace {

::GtkClipboard* system_clipboard() {
  // Null when no display is open, which the callers report as an unavailable clipboard.
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// The capture by reference holds because the call waits for the work to finish.
std::expected<void, std::string> on_main(const std::function<std::expected<void, std::string>()>& work) {
  std::expected<void, std::string> result = std::unexpected(std::string(clipboard_unavailable));
  linux_shell::run_on_main_and_wait([&] { result = work(); });
  return result;
}

}  // namespace

std::expected<void, std::string> GtkClipboard::write_text(const std::string& text) {
  return on_main([&]() -> std::expected<void, std::string> {
    ::GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return std::unexpected(std::string(clipboard_unavailable));
    // The length is passed along, so the text need not end in a zero; GTK keeps its own copy.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
  });
}

std::expected<void, std::string> GtkClipboard::write_image(const platform::RgbaImage& image) {
  const std::uint64_t expected_size = std::uint64_t{image.width} * image.height * 4;
  // The width limit keeps the row length within an int: at most 536870911 pixels, or 2147483644
  // bytes. The size is computed in 64 bits, so a 100 by 50 picture must hold exactly 20000 bytes.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != expected_size ||
      image.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string(picture_damaged));
  }
  return on_main([&]() -> std::expected<void, std::string> {
    ::GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return std::unexpected(std::string(clipboard_unavailable));
    // Copies the pixels, because the clipboard may hold the picture long after the caller's image
    // is gone.
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    // The pixbuf keeps its own reference to the bytes, and further down the clipboard keeps its
    // own to the pixbuf.
    g_bytes_unref(bytes);
    if (pixbuf == nullptr) return std::unexpected(std::string(picture_damaged));
    gtk_clipboard_set_image(clipboard, pixbuf);
    g_object_unref(pixbuf);
    // Only a picture that other programs can now ask for counts as copied; the
    // notice promises the user a paste.
    if (!gtk_clipboard_wait_is_image_available(clipboard)) {
      return std::unexpected(std::string("The picture did not reach the clipboard."));
    }
    return {};
  });
}

std::expected<std::vector<std::uint8_t>, std::string> GtkClipboard::read_image_png() {
  std::expected<std::vector<std::uint8_t>, std::string> result = std::unexpected(std::string(clipboard_unavailable));
  linux_shell::run_on_main_and_wait([&] {
    ::GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return;
    // Runs the event loop until the clipboard's owner answers, so other events may be handled
    // during this call.
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("image/png"));
    if (data == nullptr) {
      result = std::unexpected(std::string("The clipboard holds no picture."));
      return;
    }
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    // An owner may answer with no data at all; that counts as no picture.
    if (bytes != nullptr && length > 0) {
      // Copied before the selection data that owns these bytes is freed.
      result = std::vector<std::uint8_t>(bytes, bytes + length);
    } else {
      result = std::unexpected(std::string("The clipboard holds no picture."));
    }
    gtk_selection_data_free(data);
  });
  return result;
}

}  // namespace zarn::linux_clipboard
