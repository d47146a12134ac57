// What the program put on the clipboard outlives the program when a clipboard
// manager runs: the link and the picture are read by xclip after the writer has
// exited, on an X server of the test's own with the test's manager on it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "private_x.h"
#include "written_picture.h"

namespace {

using zarn::test::PrivateX;

// Runs a command on the test's server to its end; its exit code and what it printed.
struct Ran {
  int code = -1;
  std::string out;
};
Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return ran;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) ran.out.append(chunk, got);
  const int status = pclose(pipe);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string xclip(const std::string& target) {
  return run("xclip -o -selection clipboard -t " + target + " 2>/dev/null").out;
}

// The manager, started before the writer and stopped with the test.
class Keeper {
 public:
  Keeper() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(ZARN_CLIPBOARD_KEEPER, ZARN_CLIPBOARD_KEEPER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ready_ = line == "ready";
  }
  ~Keeper() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class KeptClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(keeper_.ready());
  }
  PrivateX x_{320, 240};
  Keeper keeper_;
};

TEST_F(KeptClipboard, TheLinkOutlivesTheProgram) {
  const std::string link = "https://zarn.example/c/\xc3\xbcn\xc3\xaf?x=1&y=2";
  const Ran writer = run(std::string(ZARN_CLIPBOARD_WRITER) + " text '" + link + "'");
  ASSERT_EQ(writer.code, 0) << writer.out;
  EXPECT_EQ(xclip("UTF8_STRING"), link);
  EXPECT_EQ(xclip("text/plain\\;charset=utf-8"), link);
}

// Large enough that its PNG travels in pieces (INCR) both to the manager and from it.
TEST_F(KeptClipboard, ThePictureOutlivesTheProgramWithItsExactPixels) {
  constexpr int width = 400, height = 300;
  const Ran writer =
      run(std::string(ZARN_CLIPBOARD_WRITER) + " picture " + std::to_string(width) + " " + std::to_string(height));
  ASSERT_EQ(writer.code, 0) << writer.out;
  const std::string png = xclip("image/png");
  ASSERT_GT(png.size(), 262144u) << "small enough to pass in one piece";

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_EQ(gdk_pixbuf_get_width(picture), width);
  ASSERT_EQ(gdk_pixbuf_get_height(picture), height);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(picture), 4);
  std::vector<std::uint8_t> pixels;
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* data = gdk_pixbuf_read_pixels(picture);
  for (int y = 0; y < height; ++y) pixels.insert(pixels.end(), data + y * stride, data + y * stride + width * 4);
  g_object_unref(loader);
  EXPECT_TRUE(pixels == zarn::test::written_picture(width, height).pixels) << "other pixels came back";
}

}  // namespace
