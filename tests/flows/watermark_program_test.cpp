// The watermark in the real program: typed in the main window, found again by
// a computer with an empty data folder, and laid over an annotated capture.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "desktop.h"
#include "image/png.h"

namespace {

using namespace zarn::flows_test;

zarn::platform::RgbaImage decode(const std::string& png) {
  auto picture = zarn::image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  EXPECT_TRUE(picture.has_value()) << (picture ? "" : picture.error());
  return picture.value_or(zarn::platform::RgbaImage{});
}

// White drawn at opacity 0.85 over the picture's own pixel: 0.85 × 255 + 0.15 × ground.
bool white_at_085(const zarn::platform::RgbaImage& picture, int x, int y) {
  const std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 4];
  const std::uint32_t ground = pattern(100 + x, 100 + y);
  for (int channel = 0; channel < 3; ++channel) {
    const int under = static_cast<int>((ground >> (16 - 8 * channel)) & 0xFF);
    const double expected = 216.75 + 0.15 * under;
    if (std::abs(p[channel] - expected) > 3.0 || under >= 250) return false;
  }
  return true;
}

TEST(WatermarkProgram, ATextWatermarkFollowsTheAccountAndLandsInTheSharedPictureBottomRight) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.sign_in("stamp@zarn.test", "marked up"), "") << desk.program_errors();

  // Typed into the panel as the user types: the input event, then the save after the pause.
  // The elements exist before the page's module has run; until the toggle opens the
  // panel nobody listens, and text typed then would be lost to the stored design.
  std::string typed;
  ASSERT_TRUE(eventually([&] {
    auto answer = desk.ctl({"eval", "main",
                            "const t = document.getElementById('watermark-text'); if (!t) return 'no panel';"
                            "const panel = document.getElementById('watermark-panel');"
                            "if (panel.hidden) document.getElementById('watermark-toggle').click();"
                            "if (panel.hidden) return 'not listening yet';"
                            "t.value = '  Zarn  '; t.dispatchEvent(new Event('input')); return 'typed';"});
    typed = answer.out + answer.err;
    return trim(answer.out) == "\"typed\"";
  })) << typed
      << desk.program_errors();
  const fs::path folder = desk.root() / "data" / "app.zarn.screenzarn";
  // Saved here after the pause in typing, then sent: the agreement with the account is recorded last.
  ASSERT_TRUE(eventually([&] {
    return slurp(folder / "watermark.json") == R"({"text":"Zarn","logo":null})" &&
           fs::exists(folder / "watermark.png") &&
           slurp(folder / "watermark.agreed").find("stamp@zarn.test") != std::string::npos &&
           !fs::exists(folder / "watermark.unsent");
  })) << desk.program_errors()
      << desk.ctl({"eval", "main",
                   "return [document.getElementById('watermark-problem').textContent,"
                   "document.getElementById('watermark-preview').hidden, document.getElementById('watermark-text').value];"})
             .out;
  const std::string stamp = slurp(folder / "watermark.png");
  const auto stamp_picture = decode(stamp);
  ASSERT_EQ(stamp_picture.height, 124u);

  // Another computer: the same account and keyring, an empty data folder.
  desk.stop_program();
  fs::rename(folder, desk.root() / "data" / "first-computer");
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_TRUE(eventually([&] { return desk.view()["account"]["state"] == "signedIn"; })) << desk.program_errors();
  EXPECT_EQ(trim(desk.ctl({"call", "get_watermark"}).out), R"({"text":"Zarn","logo":null})");
  EXPECT_EQ(slurp(folder / "watermark.png"), stamp);
  EXPECT_TRUE(fs::exists(folder / "watermark.matched"));

  // A 1000 x 800 area at (100, 100), the watermark tool at its first placement, Done.
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
  ASSERT_EQ(desk.ctl({"menu", "annotate"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  ASSERT_TRUE(desk.xdotool("mousemove 100 100 mousedown 1 mousemove 1100 900 mouseup 1"));
  ASSERT_TRUE(eventually([&] { return desk.window_open("editor"); })) << desk.program_errors();
  ASSERT_TRUE(eventually([&] {
    return trim(desk.ctl({"eval", "editor",
                          "document.querySelector('[data-tool=watermark]').click();"
                          "const r = document.querySelector('.remove-watermark'); return !!r && !r.disabled;"})
                    .out) == "true";
  })) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"eval", "editor", "document.getElementById('done').click(); return 1;"}).code, 0);

  json shown;
  eventually([&] {
    shown = desk.view();
    return shown["history"].size() == 1 && shown["uploading"] == false && !shown["notice"].is_null();
  });
  ASSERT_EQ(shown["history"].size(), 1u) << shown.dump() << desk.program_errors();
  int status = 0;
  const auto picture = decode(http_get(shown["history"][0]["imageUrl"], &status));
  ASSERT_EQ(status, 200);
  ASSERT_EQ(picture.width, 1000u);
  ASSERT_EQ(picture.height, 800u);

  // On 1000 x 800 the stamp is 40 high (1/20 of 800), as wide as its shape
  // gives, with a margin of 20: its box ends 20 pixels from the right and the bottom.
  const int height = 40;
  const int width = static_cast<int>(std::lround(40.0 * stamp_picture.width / 124.0));
  const int left = 1000 - width - 20;
  const int top = 800 - height - 20;
  int inside = 0;
  int outside = 0;
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 1000; ++x) {
      if (!white_at_085(picture, x, y)) continue;
      const bool in_box = x >= left && x < left + width && y >= top && y < top + height;
      (in_box ? inside : outside) += 1;
    }
  }
  EXPECT_GE(inside, 40) << "white text pixels in the box at (" << left << ", " << top << ")";
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
