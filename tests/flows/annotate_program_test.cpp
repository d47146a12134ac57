// Capture and annotate in the real program: the area from the selection window,
// marks drawn on the editor's canvas with the mouse, and the edited picture
// shared through the reference service.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "desktop.h"
#include "image/png.h"

namespace {

using namespace zarn::flows_test;

// Packs a pixel as 0xRRGGBB and leaves out the fourth byte. Rows follow each other without
// padding: in a picture 400 wide, (50, 80) starts at byte (80 * 400 + 50) * 4 = 128200. The caller
// must keep x and y inside the picture, as nothing is checked here.
std::uint32_t rgb_at(const zarn::platform::RgbaImage& picture, int x, int y) {
  const std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 4];
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Where the canvas's picture pixel (0, 0) lies on the screen, once the editor
// shows a picture of the given size. The window is moved to a known place:
// without a window manager it has no frame, so its page starts there.
std::optional<std::pair<int, int>> canvas_origin(Desktop& desk, int width, int height) {
  // With --sync the search waits until a window of that title exists, so the move has something to
  // act on.
  if (!desk.xdotool("search --sync --name \"Annotate – Screen ZARN\" windowmove 0 0")) return std::nullopt;
  std::string answer;
  // The script answers null until the canvas has the expected size and is displayed unscaled.
  // Callers add picture offsets straight to the origin, which is right only when one picture pixel
  // is one screen pixel.
  const bool shown = eventually([&] {
    answer = trim(desk.ctl({"eval", "editor",
                            "const c = document.getElementById('canvas'); const r = c.getBoundingClientRect();"
                            "return c.width === " +
                                std::to_string(width) + " && c.height === " + std::to_string(height) +
                                " && r.width === c.width ? [r.left, r.top] : null;"})
                      .out);
    // A found corner prints as an array; null or an empty answer from a failed call keeps the
    // polling going.
    return answer.starts_with("[");
  });
  if (!shown) return std::nullopt;
  const json corner = json::parse(answer);
  // The page reports fractional positions, while the mouse moves in whole pixels, so the fraction
  // is cut off.
  return std::pair{static_cast<int>(corner[0].get<double>()), static_cast<int>(corner[1].get<double>())};
}

// The canvas shows the first colour at picture pixel (x, y), or, with want false, does not.
bool canvas_pink_at(Desktop& desk, int x, int y, bool want) {
  return eventually([&] {
    const std::string pink = trim(
        desk.ctl({"eval", "editor",
                  "const d = document.getElementById('canvas').getContext('2d').getImageData(" + std::to_string(x) +
                      ", " + std::to_string(y) + ", 1, 1).data; return d[0] === 230 && d[1] === 51 && d[2] === 110;"})
            .out);
    return pink == (want ? "true" : "false");
  });
}

std::string drag_from(int x0, int y0, int x1, int y1) {
  return "mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " sleep 0.2 mousedown 1 sleep 0.1 mousemove " +
         std::to_string((x0 + x1) / 2) + " " + std::to_string((y0 + y1) / 2) + " sleep 0.1 mousemove " +
         std::to_string(x1) + " " + std::to_string(y1) + " sleep 0.1 mouseup 1";
}

// The drag became a step: Undo has something to undo.
bool drawn(Desktop& desk) {
  // The page handles the mouse in its own time, so the button is polled. Text other than "false",
  // such as the output of a failed call, counts as not drawn yet.
  return eventually([&] {
    return trim(desk.ctl({"eval", "editor", "return document.getElementById('undo').disabled;"}).out) == "false";
  });
}

// Waits until one and the same view has the expected count, no upload running and a notice. The
// last view is returned even when time runs out, so callers assert the count again and can print
// what they got.
json wait_for_entry(Desktop& desk, std::size_t count) {
  json shown;
  eventually([&] {
    shown = desk.view();
    return shown["history"].size() == count && shown["uploading"] == false && !shown["notice"].is_null();
  });
  return shown;
}

TEST(AnnotateProgram, ABoxDrawnAndMovedInTheEditorIsInTheSharedPictureAndATrimSetsItsSize) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.sign_in("editor@zarn.test", "marked up"), "") << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  // From the tray: a 400 x 251 area at (100, 200).
  ASSERT_EQ(desk.ctl({"menu", "annotate"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  ASSERT_TRUE(desk.xdotool("mousemove 100 200 mousedown 1 mousemove 500 451 mouseup 1"));
  ASSERT_TRUE(eventually([&] { return desk.window_open("editor"); })) << desk.program_errors();
  auto origin = canvas_origin(desk, 400, 251);
  ASSERT_TRUE(origin) << desk.program_errors();
  auto [cx, cy] = *origin;

  // While the editor is open, captures start nothing.
  ASSERT_TRUE(desk.xdotool("key alt+shift+s"));
  EXPECT_EQ(trim(desk.ctl({"call", "capture_area"}).out), "null");
  EXPECT_EQ(desk.selection_windows(), 0);

  // A box from picture (50, 40) to (150, 120), in the first colour, 3 pixels wide.
  ASSERT_EQ(desk.ctl({"eval", "editor", "document.querySelector('[data-tool=box]').click(); return 1;"}).code, 0);
  ASSERT_TRUE(desk.xdotool(drag_from(cx + 50, cy + 40, cx + 150, cy + 120)));
  ASSERT_TRUE(drawn(desk)) << desk.program_errors();

  // Moved with the Select tool by the real pointer, from its left edge: 40 right and 20 down.
  ASSERT_EQ(desk.ctl({"eval", "editor", "document.querySelector('[data-tool=select]').click(); return 1;"}).code, 0);
  ASSERT_TRUE(desk.xdotool(drag_from(cx + 50, cy + 80, cx + 90, cy + 100)));
  ASSERT_TRUE(canvas_pink_at(desk, 90, 80, true)) << desk.program_errors();
  ASSERT_TRUE(canvas_pink_at(desk, 50, 80, false)) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"eval", "editor", "document.getElementById('done').click(); return 1;"}).code, 0);

  json shown = wait_for_entry(desk, 1);
  ASSERT_EQ(shown["history"].size(), 1u) << shown.dump() << desk.program_errors();
  json entry = shown["history"][0];
  EXPECT_EQ(shown["notice"],
            (json{{"kind", "info"}, {"text", "Link copied. Paste it anywhere to share the screenshot."}}));
  EXPECT_EQ(desk.clipboard(), entry["url"].get<std::string>());
  EXPECT_EQ(entry["width"], 400);
  EXPECT_EQ(entry["height"], 251);
  EXPECT_FALSE(desk.window_open("editor"));
  EXPECT_FALSE(desk.main_visible());

  int status = 0;
  const std::string png = http_get(entry["imageUrl"], &status);
  ASSERT_EQ(status, 200);
  auto picture = zarn::image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(picture.has_value()) << picture.error();
  ASSERT_EQ(picture->width, 400u);
  ASSERT_EQ(picture->height, 251u);
  for (const auto& [x, y] : {std::pair{90, 100}, std::pair{190, 100}, std::pair{140, 60}, std::pair{140, 140}}) {
    EXPECT_EQ(rgb_at(*picture, x, y), 0xe6336eu) << "moved box edge at " << x << "," << y;
  }
  // Where the box was drawn, and inside it, the captured picture.
  for (const auto& [x, y] :
       {std::pair{50, 80}, std::pair{100, 40}, std::pair{140, 100}, std::pair{300, 200}, std::pair{10, 10}}) {
    EXPECT_EQ(rgb_at(*picture, x, y), pattern(100 + x, 200 + y)) << "picture at " << x << "," << y;
  }

  // From the main window: a trim to 100 x 50 is what gets shared.
  ASSERT_EQ(desk.ctl({"menu", "open"}).code, 0);
  ASSERT_EQ(desk.ctl({"call", "capture_and_annotate"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  ASSERT_TRUE(desk.xdotool("mousemove 300 300 mousedown 1 mousemove 700 600 mouseup 1"));
  ASSERT_TRUE(eventually([&] { return desk.window_open("editor"); })) << desk.program_errors();
  origin = canvas_origin(desk, 400, 300);
  ASSERT_TRUE(origin) << desk.program_errors();
  std::tie(cx, cy) = *origin;
  ASSERT_EQ(desk.ctl({"eval", "editor", "document.querySelector('[data-tool=crop]').click(); return 1;"}).code, 0);
  ASSERT_TRUE(desk.xdotool(drag_from(cx + 20, cy + 30, cx + 120, cy + 80)));
  ASSERT_TRUE(drawn(desk)) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"eval", "editor", "document.getElementById('done').click(); return 1;"}).code, 0);
  shown = wait_for_entry(desk, 2);
  ASSERT_EQ(shown["history"].size(), 2u) << shown.dump() << desk.program_errors();
  entry = shown["history"][0];
  EXPECT_EQ(entry["width"], 100);
  EXPECT_EQ(entry["height"], 50);
  EXPECT_EQ(desk.clipboard(), entry["url"].get<std::string>());
  EXPECT_EQ(desk.program_errors(), "");
}

TEST(AnnotateProgram, ClosingTheEditorCancelsAndASecondDoneSharesNothingMore) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.sign_in("twice@zarn.test", "done twice"), "") << desk.program_errors();

  // The last field also decides the setup: the main window is opened before the capture exactly
  // when it should be visible after the cancel.
  struct Case {
    std::string name;
    std::vector<std::string> start;
    bool main_shown_after;
  };
  for (const Case& c :
       {Case{"tray", {"menu", "annotate"}, false}, Case{"main window", {"call", "capture_and_annotate"}, true}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from a closed main window, so the first cannot leave its state to the
    // second.
    ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
    if (c.main_shown_after) {
      ASSERT_EQ(desk.ctl({"menu", "open"}).code, 0);
    }
    ASSERT_EQ(desk.ctl(c.start).code, 0);
    ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
    ASSERT_TRUE(desk.xdotool("mousemove 10 10 mousedown 1 mousemove 90 70 mouseup 1"));
    ASSERT_TRUE(eventually([&] { return desk.window_open("editor"); })) << desk.program_errors();
    ASSERT_EQ(desk.ctl({"close", "editor"}).code, 0);
    // The list can be expected empty in both rounds because nothing has been shared yet in this
    // test.
    ASSERT_TRUE(eventually([&] { return !desk.window_open("editor") && desk.view()["history"].empty(); }));
    ASSERT_TRUE(eventually([&] { return desk.main_visible() == c.main_shown_after; }));
    EXPECT_TRUE(desk.view()["notice"].is_null());
  }

  // Done twice with the page's own bytes: one capture in the list.
  ASSERT_EQ(desk.ctl({"menu", "annotate"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  ASSERT_TRUE(desk.xdotool("mousemove 10 10 mousedown 1 mousemove 90 70 mouseup 1"));
  ASSERT_TRUE(eventually([&] { return desk.window_open("editor"); })) << desk.program_errors();
  const fs::path picture = desk.root() / "picture.png";
  // Fetches the picture the open editor is working on, to be handed back unchanged as the finished
  // one.
  ASSERT_EQ(desk.ctl({"call", "editor_picture", "{}", "--out", picture.string()}).code, 0);
  EXPECT_EQ(trim(desk.ctl({"call", "editor_done", "{}", "--body", picture.string()}).out), "null");
  // The repeat comes at once, without waiting for the first upload. It is answered with null like
  // the first and must not add a second entry.
  EXPECT_EQ(trim(desk.ctl({"call", "editor_done", "{}", "--body", picture.string()}).out), "null");
  const json shown = wait_for_entry(desk, 1);
  ASSERT_EQ(shown["history"].size(), 1u) << shown.dump();
  // The whole selection, 90 - 10 = 80 by 70 - 10 = 60, as no mark or trim was made.
  EXPECT_EQ(shown["history"][0]["width"], 80);
  EXPECT_EQ(shown["history"][0]["height"], 60);
  EXPECT_EQ(desk.program_errors(), "");
}

// A window manager (or xdotool windowclose) may destroy the editor's window
// without asking: its session ends as a close would, and the next capture
// works, where every capture used to do nothing until the program restarted.
TEST(AnnotateProgram, AnEditorDestroyedFromOutsideEndsItsSessionAndTheNextCaptureWorks) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.sign_in("destroyed@zarn.test", "window gone"), "") << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  ASSERT_EQ(desk.ctl({"menu", "annotate"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  ASSERT_TRUE(desk.xdotool("mousemove 10 10 mousedown 1 mousemove 90 70 mouseup 1"));
  ASSERT_TRUE(eventually([&] { return desk.window_open("editor"); })) << desk.program_errors();
  ASSERT_TRUE(desk.xdotool("search --sync --name \"Annotate – Screen ZARN\" windowclose"));
  ASSERT_TRUE(eventually([&] { return !desk.window_open("editor"); })) << desk.program_errors();
  EXPECT_TRUE(desk.view()["history"].empty());

  ASSERT_EQ(desk.ctl({"menu", "full"}).code, 0);
  const json shown = wait_for_entry(desk, 1);
  EXPECT_EQ(shown["history"].size(), 1u) << "the capture after the destroyed editor did not run:\n"
                                         << desk.program_errors();
}

}  // namespace
