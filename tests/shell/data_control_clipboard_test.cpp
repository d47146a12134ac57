// The clipboard of a Wayland session through data-control, against a headless
// sway of the test's own, read back with wl-paste as any program would.
#include "clipboard/data_control_clipboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "private_sway.h"

namespace zarn::linux_clipboard {
namespace {

// What `command` prints, or nothing when it fails.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return text;
}

class DataControlClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sway_.ok()) << sway_.log();
    clipboard_ = make_data_control_clipboard();
    ASSERT_NE(clipboard_, nullptr);
  }
  test::PrivateSway sway_;
  std::unique_ptr<platform::Clipboard> clipboard_;
};

TEST_F(DataControlClipboard, ALinkAndAPictureReachOtherProgramsWithoutFocus) {
  ASSERT_TRUE(clipboard_->write_text("https://zarn.example/s/Ab3").has_value());
  EXPECT_EQ(output_of("wl-paste -n"), "https://zarn.example/s/Ab3");
  // a second paste gets the same: the offer stays until someone else copies
  EXPECT_EQ(output_of("wl-paste -n -t text/plain"), "https://zarn.example/s/Ab3");

  platform::RgbaImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
  ASSERT_TRUE(clipboard_->write_image(image).has_value());
  EXPECT_EQ(output_of("wl-paste -l"), "image/png\n");
  const auto png = output_of("wl-paste -t image/png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(DataControlClipboard, AfterAnotherProgramCopiesTheNextLinkStillLands) {
  ASSERT_TRUE(clipboard_->write_text("first").has_value());
  ASSERT_EQ(std::system("printf other | wl-copy"), 0);
  EXPECT_EQ(output_of("wl-paste -n"), "other");
  ASSERT_TRUE(clipboard_->write_text("second").has_value());
  EXPECT_EQ(output_of("wl-paste -n"), "second");
}

TEST(DataControlClipboardWithoutCompositor, IsNotOffered) {
  setenv("WAYLAND_DISPLAY", (::testing::TempDir() + "/no-such-wayland-socket").c_str(), 1);
  EXPECT_EQ(make_data_control_clipboard(), nullptr);
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace zarn::linux_clipboard
