// The GTK clipboard as other programs see it: xclip reads what the program offers
// while the program's event loop serves the request.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard/gtk_clipboard.h"
#include "read_with.h"
#include "shell/main_thread.h"

namespace {

using zarn::linux_clipboard::GtkClipboard;
using zarn::test::read_with;

// Writes through GtkClipboard and compares what comes back, both through xclip and through the
// clipboard's own reader. The suite adopts the thread and opens the display once, and each test
// then makes its own clipboard object. Pictures come back as PNG, so they are first decoded into
// packed RGBA rows, which can be compared byte for byte with the pixels written.
std::vector<guchar> decode_png(const std::string& bytes, int& width, int& height) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  std::vector<guchar> pixels;
  // Closing tells the loader that the data has ended, so a cut-off PNG fails here. After a failure
  // the result is empty and width and height keep the caller's values.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    width = gdk_pixbuf_get_width(picture);
    height = gdk_pixbuf_get_height(picture);
    int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
    const guchar* data = gdk_pixbuf_read_pixels(picture);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows are found by stride because they may be padded. A picture without alpha gets 255 as
        // its fourth byte, so the result has width * height * 4 bytes either way.
        for (int c = 0; c < 4; ++c) pixels.push_back(c < channels ? data[y * stride + x * channels + c] : 255);
      }
    }
  }
  // The loader owns the pixbuf, so it is released only after the pixels have been copied.
  g_object_unref(loader);
  return pixels;
}

class ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zarn::linux_shell::adopt_main_thread();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
  }
};

TEST_F(ClipboardTest, TextReachesOtherPrograms) {
  GtkClipboard clipboard;
  ASSERT_TRUE(clipboard.write_text("https://zarn.example/c/ünïcode?x=1&y=2").has_value());
  EXPECT_EQ(read_with({"/usr/bin/xclip", "-o", "-selection", "clipboard"}), "https://zarn.example/c/ünïcode?x=1&y=2");
}

TEST_F(ClipboardTest, PicturesAreOfferedAsPngWithTheirExactPixels) {
  // Six pixels of four bytes, 24 in all. They all differ, so swapped rows, columns or colour
  // channels would show.
  zarn::platform::RgbaImage image{
      3, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255, 200, 100, 50, 255, 255, 255, 255, 255}};
  GtkClipboard clipboard;
  ASSERT_TRUE(clipboard.write_image(image).has_value());

  std::string targets = read_with({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;

  int width = 0, height = 0;
  auto pixels =
      decode_png(read_with({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "image/png"}), width, height);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(pixels, image.pixels);

  auto back = clipboard.read_image_png();
  ASSERT_TRUE(back.has_value()) << back.error();
  std::string own(back->begin(), back->end());
  EXPECT_EQ(decode_png(own, width, height), image.pixels);
}

TEST_F(ClipboardTest, DamagedPicturesAreRefusedAndTheClipboardKeepsItsText) {
  GtkClipboard clipboard;
  ASSERT_TRUE(clipboard.write_text("kept").has_value());
  // The first needs 2 * 2 * 4 = 16 bytes and has 15. The other two have a zero side, for which an
  // empty buffer is the right length, so a length check alone would let them through.
  const zarn::platform::RgbaImage damaged[] = {
      {2, 2, std::vector<std::uint8_t>(15, 0)},  // one byte short
      {0, 5, {}},
      {1, 0, {}},
  };
  for (const auto& image : damaged) {
    auto written = clipboard.write_image(image);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "The picture could not be put on the clipboard.");
  }
  // Holds only if a refused picture leaves the earlier offer in place.
  EXPECT_EQ(read_with({"/usr/bin/xclip", "-o", "-selection", "clipboard"}), "kept");
}

}  // namespace
