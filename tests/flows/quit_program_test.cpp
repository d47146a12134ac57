// The end of the program as the desktop brings it about: logging out or
// `kill` sends SIGTERM, and what the program put on the clipboard must reach
// the clipboard manager before the program is gone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "desktop.h"
#include "screen_pixels.h"

namespace {

using namespace zarn::flows_test;

TEST(QuitProgram, SigtermQuitsCleanlyAndTheClipboardManagerKeepsThePicture) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  const pid_t keeper = spawn({ZARN_CLIPBOARD_KEEPER}, desk.root() / "keeper-out", desk.root() / "keeper-err");
  ASSERT_TRUE(eventually([&] { return slurp(desk.root() / "keeper-out").starts_with("ready"); }))
      << slurp(desk.root() / "keeper-err");
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();

  // Signed out, the whole screen goes to the clipboard as a picture; the
  // main window is closed first so that the screen shows the painted pattern.
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
  ASSERT_EQ(desk.ctl({"menu", "full"}).code, 0);
  ASSERT_TRUE(eventually([&] { return !desk.view()["notice"].is_null(); })) << desk.program_errors();

  const int status = desk.stop_program();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  expect_shows_pattern(desk.clipboard("image/png"), 0, 0, screen_width, screen_height);

  ::kill(keeper, SIGTERM);
  ::waitpid(keeper, nullptr, 0);
}

}  // namespace
