// The real program on an X server of the test's own, with the reference service
// on the address the program was built for; driven by the keyboard and mouse
// through XTest (xdotool) and by zarnctl, read back through xclip.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "capture/screenshot_share.h"
#include "core/store.h"
#include "desktop.h"
#include "image/png.h"
#include "screen_pixels.h"

namespace {

using namespace zarn::flows_test;

TEST(Program, SignedInTheAreaShortcutAndADragPutTheShareLinkOnTheClipboard) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.sign_in("road@zarn.test", "one screenshot"), "") << desk.program_errors();
  ASSERT_EQ(desk.view()["areaShortcutOk"], true) << desk.program_errors();
  // Out of the way, so the screen is the painted root window alone.
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  struct Case {
    bool open_after;
    int x1, y1, x2, y2;
  };
  for (const Case c : {Case{true, 100, 200, 500, 451}, Case{false, 1700, 900, 1919, 1079}}) {
    SCOPED_TRACE(c.open_after ? "open-after on" : "open-after off");
    ASSERT_EQ(desk.ctl({"call", "set_open_after", json{{"open", c.open_after}}.dump()}).code, 0);
    const std::size_t opened_before = desk.opened_links().size();
    const json before = desk.view();

    ASSERT_TRUE(desk.xdotool("key alt+shift+s"));
    ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
    const fs::path pushed = desk.root() / "pushed";
    ASSERT_TRUE(desk.xdotool("mousemove " + std::to_string(c.x1) + " " + std::to_string(c.y1) +
                             " mousedown 1 mousemove " + std::to_string(c.x2) + " " + std::to_string(c.y2) +
                             " mouseup 1"));

    json shown;
    ASSERT_TRUE(eventually([&] {
      shown = desk.view();
      return shown["history"].size() == before["history"].size() + 1 && shown["uploading"] == false &&
             !shown["notice"].is_null();
    })) << shown.dump()
        << desk.program_errors();
    const json entry = shown["history"][0];
    EXPECT_EQ(shown["notice"],
              (json{{"kind", "info"}, {"text", "Link copied. Paste it anywhere to share the screenshot."}}));
    EXPECT_EQ(desk.clipboard(), entry["url"].get<std::string>());
    EXPECT_EQ(entry["width"], c.x2 - c.x1);
    EXPECT_EQ(entry["height"], c.y2 - c.y1);
    EXPECT_EQ(entry["video"], false);

    const zarn::Store saved = zarn::load_store(desk.state_file());
    ASSERT_FALSE(saved.history.empty());
    EXPECT_EQ(saved.history.front().url, entry["url"]);
    EXPECT_EQ(saved.history.front().image_url, entry["imageUrl"]);
    EXPECT_EQ(saved.history.front().taken_at, entry["takenAt"]);

    int status = 0;
    const std::string png = http_get(entry["imageUrl"], &status);
    EXPECT_EQ(status, 200);
    expect_shows_pattern(png, c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);

    // The browser starts in the background. With open-after off, opening the
    // link by hand shows what the capture itself added: nothing.
    if (!c.open_after) {
      ASSERT_EQ(desk.ctl({"call", "open_link", json{{"id", entry["id"]}}.dump()}).code, 0);
    }
    ASSERT_TRUE(eventually([&] { return desk.opened_links().size() > opened_before; }));
    const auto links = desk.opened_links();
    EXPECT_EQ(links.size(), opened_before + 1);
    EXPECT_EQ(links.back(), entry["url"]);
    // A capture from a shortcut leaves the main window where it was.
    EXPECT_FALSE(desk.main_visible());
  }
  EXPECT_EQ(desk.program_errors(), "");
}

TEST(Program, SignedOutTheWholeScreenFromTheTrayGoesToTheClipboardAsAPicture) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.view()["account"]["state"], "signedOut");
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  ASSERT_EQ(desk.ctl({"menu", "full"}).code, 0);
  json shown;
  ASSERT_TRUE(eventually([&] {
    shown = desk.view();
    return !shown["notice"].is_null();
  })) << desk.program_errors();
  EXPECT_EQ(
      shown["notice"],
      (json{{"kind", "info"},
            {"text", "Sign in to get a link you can share. The screenshot is on your clipboard, ready to paste."}}));
  EXPECT_TRUE(shown["history"].empty());
  EXPECT_TRUE(desk.main_visible());
  expect_shows_pattern(desk.clipboard("image/png"), 0, 0, screen_width, screen_height);
}

TEST(Program, OneSelectionAtATimeAndEscapeShowsTheMainWindowOnlyAfterAWindowCapture) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.view()["areaShortcutOk"], true) << desk.program_errors();
  const fs::path pushed = desk.root() / "pushed";

  // Two quick presses: one selection. Requests while it is open start nothing:
  // a capture from the window would have hidden the main window at once.
  ASSERT_TRUE(desk.main_visible());
  ASSERT_TRUE(desk.xdotool("key alt+shift+s key alt+shift+s"));
  ASSERT_TRUE(desk.selection_ready());
  EXPECT_TRUE(desk.main_visible());
  EXPECT_EQ(trim(desk.ctl({"call", "capture_area"}).out), "null");
  EXPECT_EQ(desk.ctl({"menu", "area"}).code, 0);
  pid_t watcher = desk.watch_next_view(pushed);
  ASSERT_GT(watcher, 0);
  ASSERT_TRUE(desk.xdotool("key Escape"));
  ASSERT_TRUE(Desktop::finished(watcher));
  EXPECT_TRUE(json::parse(slurp(pushed))["notice"].is_null());
  // Only now, with the one selection closed and its view pushed, is there a
  // point to look for what the other requests would have done by then: a
  // selection of their own (its window shows before it takes the input, and
  // once this one closed it would hold it), or one that could not take the
  // input and so left a problem notice and showed the main window.
  EXPECT_EQ(desk.selection_windows(), 0);
  EXPECT_TRUE(desk.main_visible());
  EXPECT_TRUE(desk.view()["notice"].is_null());

  struct Case {
    std::string name;
    std::vector<std::string> start;  // zarnctl arguments, or none for the shortcut
    bool shown_after;
  };
  const std::vector<Case> cases{{"shortcut", {}, false}, {"main window", {"call", "capture_area"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
    if (c.start.empty()) {
      ASSERT_TRUE(desk.xdotool("key alt+shift+s"));
    } else {
      ASSERT_EQ(desk.ctl({"menu", "open"}).code, 0);
      ASSERT_EQ(desk.ctl(c.start).code, 0);
    }
    ASSERT_TRUE(desk.selection_ready());
    EXPECT_FALSE(desk.main_visible());
    watcher = desk.watch_next_view(pushed);
    ASSERT_GT(watcher, 0);
    ASSERT_TRUE(desk.xdotool("key Escape"));
    ASSERT_TRUE(Desktop::finished(watcher));
    EXPECT_EQ(desk.main_visible(), c.shown_after);
    EXPECT_TRUE(json::parse(slurp(pushed))["notice"].is_null());
  }
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
