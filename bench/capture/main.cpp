// Whole screen to a PNG file against scrot, maim, ImageMagick's import and
// ffmpeg's x11grab on the same virtual screen in the same run, the time from
// the request to the selection window on screen, and one Wayland output to a
// PNG file against grim on a headless sway.
//
//   bench-capture                 start private Xvfb servers (1920x1080, 3840x2160) and sway
//   bench-capture --display :N    measure 1920x1080 on that server instead
//   bench-capture --quick         two rounds on a 640x360 Xvfb and sway output, with the
//                                 peers already installed: that every path still works
//
// The timed commands of the program itself are bench-capture-shot's, a
// one-shot capture program that links only what a capture needs.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/screenshot_branches.h"
#include "image/png.h"
#include "image/screen_picture.h"
#include "platform/screen.h"
#include "private_sway.h"
#include "private_x.h"
#include "run_mode.h"
#include "wayland/output_grab.h"
#include "x11_image.h"
#include "x11_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarn::platform::CaptureOutcome;
namespace fs = std::filesystem;

using zarn::bench::RunMode;

// What one run measures: the full comparison, or a quick one on small screens
// that installs nothing and fails when a peer it needs is missing.
struct Plan {
  RunMode mode = RunMode::Full;
  // An odd number of rounds gives median() a true middle value; with the quick plan's two rounds
  // it returns the slower one.
  int runs = 5;  // rounds of each timing
  int width = 1920, height = 1080;
};

// The full run takes Plan's own defaults, so a change to those leaves the quick sizes and rounds
// alone.
Plan plan_for(RunMode mode) {
  if (mode == RunMode::Quick) return {.mode = mode, .runs = 2, .width = 640, .height = 360};
  return {};
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes the list by value because it sorts, which leaves the caller's rounds in the order they
// ran. An even count gives the upper of the two middle values: {10, 14} picks index 1, so 14. An
// empty list gives 0, which the tables print as a plain 0.0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // stdio buffers the data, so a full disk may only show when fclose flushes it. fclose stands
  // first in the condition so that the file is closed after a short write too.
  return std::fclose(f) == 0 && ok;
}

// A desktop: a photographic wallpaper, windows full of text and thumbnails,
// a panel. Deterministic, so every run and every peer sees the same screen.
std::vector<std::uint32_t> busy_desktop(int width, int height) {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height);
  std::mt19937 gen(12345);
  // Row-major pixels as 0xRRGGBB, with no bounds check: the loops that draw through this have to
  // clip to the screen themselves.
  auto at = [&](int x, int y) -> std::uint32_t& { return px[static_cast<std::size_t>(y) * width + x]; };
  auto rgb = [](int r, int g, int b) {
    // Without the clamp a channel above 255 would spill into its neighbour. That does happen: on a
    // 3840 wide screen the blue of a panel icon reaches 90 + 55 * 4 = 310.
    auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
    return (c(r) << 16) | (c(g) << 8) | c(b);
  };
  // Smooth value noise on a coarse lattice plus grain, like a photograph.
  const int cell = 24;
  // noise() reads the lattice point to the right of and below each cell, and the last cell may be
  // a partial one, hence the 2 extra. For width 640 the last x, 639, lies in cell 26 and reads
  // point 27, the last of 640 / 24 + 2 = 28.
  const int lw = width / cell + 2, lh = height / cell + 2;
  std::vector<float> lattice(static_cast<std::size_t>(lw) * lh);
  for (auto& v : lattice) v = std::uniform_real_distribution<float>(0, 1)(gen);
  auto noise = [&](int x, int y) {
    const int cx = x / cell, cy = y / cell;
    const float fx = static_cast<float>(x % cell) / cell, fy = static_cast<float>(y % cell) / cell;
    auto l = [&](int i, int j) { return lattice[static_cast<std::size_t>(j) * lw + i]; };
    // Blends the four surrounding lattice points by the position inside the cell, first along x on
    // the upper and lower edge, then along y, so neighbouring cells meet without a visible seam.
    const float a = l(cx, cy) * (1 - fx) + l(cx + 1, cy) * fx;
    const float b = l(cx, cy + 1) * (1 - fx) + l(cx + 1, cy + 1) * fx;
    return a * (1 - fy) + b * fy;
  };
  // The grain keeps neighbouring pixels from being equal, so the wallpaper costs an encoder real
  // work where a smooth gradient would not.
  std::uniform_int_distribution<int> grain(-4, 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float n = noise(x, y);
      const float wave = std::sin(static_cast<float>(x) * 0.004f) * std::cos(static_cast<float>(y) * 0.006f);
      at(x, y) = rgb(static_cast<int>(40 + 120 * n + 40 * wave) + grain(gen),
                     static_cast<int>(70 + 100 * n - 30 * wave) + grain(gen),
                     static_cast<int>(110 + 90 * (1 - n) + 20 * wave) + grain(gen));
    }
  // Glyphs of a small bitmap font.
  constexpr int gw = 7, gh = 13;
  // Each glyph is a random coverage map, not a real letter: 0 leaves the pixel alone, 255 is full
  // ink, and 120 stands for a softened edge.
  std::vector<std::array<std::uint8_t, gw * gh>> glyphs(80);
  for (auto& g : glyphs)
    for (int i = 0; i < gw * gh; ++i) {
      const int gx = i % gw, gy = i / gw;
      // Keeps an empty margin of one column at each side and two rows above and below, so that
      // glyphs set side by side stay apart.
      const bool body = gx >= 1 && gx <= 5 && gy >= 2 && gy <= 10;
      const auto r = gen() % 100;
      // Of the cells in the body about 30% become full ink, 10% partial and 60% blank.
      g[static_cast<std::size_t>(i)] = body ? (r < 30 ? 255 : r < 40 ? 120 : 0) : 0;
    }
  // Writes random words of 2 to 10 glyphs from x0 until the next glyph would reach x1, with one
  // glyph width between words. It draws from the shared generator, so a change in how often it is
  // called also changes everything drawn after it.
  auto text_line = [&](int x0, int y0, int x1, std::uint32_t ink, std::uint32_t paper) {
    int x = x0;
    while (x + gw < x1) {
      const int word = 2 + static_cast<int>(gen() % 9);
      for (int c = 0; c < word && x + gw < x1; ++c, x += gw) {
        const auto& g = glyphs[gen() % glyphs.size()];
        for (int gy = 0; gy < gh; ++gy)
          for (int gx = 0; gx < gw; ++gx) {
            const int a = g[static_cast<std::size_t>(gy * gw + gx)];
            // Callers bound x through x1, but nothing bounds y. On a 640x360 screen the panel text
            // starts at row 360 - 13 + 4 = 351, and its 13 rows would run to 363, past the end of
            // the picture.
            if (a == 0 || y0 + gy >= height) continue;
            // Mixes one channel by coverage: ink 30 on paper 250 at coverage 120 gives (30 * 120 +
            // 250 * 135) / 255 = 146.
            auto mix = [&](int sh) {
              return (static_cast<int>((ink >> sh) & 255) * a + static_cast<int>((paper >> sh) & 255) * (255 - a)) /
                     255;
            };
            at(x + gx, y0 + gy) = rgb(mix(16), mix(8), mix(0));
          }
      }
      x += gw;
      // Ends about one line in seven after each word, which leaves a ragged right edge like that
      // of real paragraphs.
      if (gen() % 7 == 0) break;
    }
  };
  // Windows, scaled with the screen so both sizes look alike.
  const double s = width / 1920.0;
  struct Win {
    double x, y, w, h;
    bool dark;
  };
  // Drawn in this order, so a later window covers the earlier ones where they overlap.
  const Win wins[] = {{40, 40, 900, 620, false},
                      {700, 120, 820, 700, true},
                      {1180, 60, 700, 520, false},
                      {120, 600, 760, 400, false},
                      {1300, 640, 560, 360, true}};
  for (const Win& w : wins) {
    const int x0 = static_cast<int>(w.x * s), y0 = static_cast<int>(w.y * s);
    const int x1 = std::min(width, x0 + static_cast<int>(w.w * s));
    // Stops the window above the panel, whose height is the same 40 * s.
    const int y1 = std::min(height - static_cast<int>(40 * s), y0 + static_cast<int>(w.h * s));
    const std::uint32_t paper = w.dark ? rgb(30, 32, 38) : rgb(250, 250, 248);
    const int title = static_cast<int>(30 * s);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        at(x, y) = y < y0 + title ? rgb(60 + (y - y0) * 2, 64 + (y - y0) * 2, 72 + (y - y0) * 2) : paper;
    // A thumbnail strip that keeps a piece of photograph in the window.
    if (!w.dark) {
      const int tx = x1 - static_cast<int>(260 * s), ty = y0 + title + 20;
      // The strip is copied from the top left corner of the picture as drawn so far, and stops 20
      // pixels short of the window's right edge and 10 short of its bottom.
      for (int y = ty; y < std::min(y1 - 10, ty + static_cast<int>(180 * s)); ++y)
        for (int x = tx; x < x1 - 20; ++x) at(x, y) = at(std::max(0, x - tx), std::max(0, y - ty));
    }
    const std::uint32_t inks[] = {w.dark ? rgb(220, 220, 210) : rgb(30, 30, 30), rgb(200, 60, 60), rgb(40, 120, 200),
                                  rgb(40, 150, 60)};
    // Each row takes the glyph height plus 5 pixels, and the last one has to end more than 6
    // pixels above the window's lower edge.
    for (int y = y0 + title + 10; y + gh < y1 - 6; y += gh + 5) {
      const int indent = static_cast<int>(gen() % 4) * gw * 2;
      // In a light window the text stops 280 * s from the right edge, 20 * s before the thumbnail
      // strip begins, so it never runs over the picture.
      const int right = w.dark ? x1 - 10 : x1 - static_cast<int>(280 * s);
      text_line(x0 + 12 + indent, y, right, inks[gen() % 4], paper);
    }
  }
  // The panel.
  const int panel = static_cast<int>(40 * s);
  // Painted after the windows and before its icons and text, which lie on top of it.
  for (int y = height - panel; y < height; ++y)
    for (int x = 0; x < width; ++x) at(x, y) = rgb(24, 26, 30);
  for (int i = 0; i < 12; ++i) {
    const int ix = static_cast<int>((10 + i * 48) * s), iy = height - panel + static_cast<int>(6 * s);
    for (int y = iy; y < iy + static_cast<int>(28 * s); ++y)
      for (int x = ix; x < ix + static_cast<int>(28 * s); ++x)
        at(x, y) = rgb(80 + i * 13, 160 - i * 7, 90 + (x - ix) * 4);
  }
  text_line(width - static_cast<int>(200 * s), height - panel + static_cast<int>(14 * s), width - 10,
            rgb(230, 230, 230), rgb(24, 26, 30));
  return px;
}

struct Peer {
  const char* name;
  // Not a printf format: with_file() in whole_screen replaces the first %s by the path, so each
  // command needs to hold one.
  std::string command;  // %s is the output file
  const char* binary;
};

// Asks the shell, so it looks along the same PATH that the timed commands will use.
bool have(const char* binary) {
  return std::system((std::string("command -v ") + binary + " >/dev/null 2>&1").c_str()) == 0;
}

void install_peers() {
  if (have("scrot") && have("maim") && have("import") && have("ffmpeg") && have("grim") && have("swaybg")) return;
  std::printf("installing the peers from Debian's packages...\n");
  std::fflush(stdout);
  // The result of the installation is not looked at here: whole_screen asks have() again for each
  // X11 peer and lists one that is still absent as missing.
  std::system(
      "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "
      "scrot maim imagemagick ffmpeg sway swaybg grim >/dev/null 2>&1");
}

// Wall time of a command from starting the shell to its exit, or -1 when it did not exit with 0.
// The shell's own start is included, the same for our program and the peers. DISPLAY is set for
// that one command only.
double time_command(const std::string& display, const std::string& command) {
  const auto start = Clock::now();
  const int rc = std::system(("DISPLAY=" + display + " " + command + " >/dev/null 2>&1").c_str());
  const double elapsed = ms_since(start);
  return rc == 0 ? elapsed : -1;
}

struct SizeResult {
  double ratio = 0;
};

// The ratio of our median to the fastest peer's, or nothing when our own
// capture failed; 0 when no peer could be measured.
std::optional<double> whole_screen(const std::string& display, int width, int height, const std::string& self,
                                   const fs::path& dir, int runs) {
  std::printf("\n== whole screen %dx%d on %s ==\n", width, height, display.c_str());
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<Peer> peers = {
      {"scrot", "scrot -o %s", "scrot"},
      {"maim", "maim -u %s", "maim"},
      {"import", "import -window root %s", "import"},
      {"ffmpeg", "ffmpeg -loglevel error -y -f x11grab -video_size " + size + " -i " + display + " -frames:v 1 %s",
       "ffmpeg"},
  };
  // One file for each program and screen size, written again in each round, so the sizes printed
  // later are those of the last round.
  auto file_for = [&](const std::string& name) { return (dir / (name + "-" + size + ".png")).string(); };
  auto with_file = [](std::string command, const std::string& file) {
    return command.replace(command.find("%s"), 2, file);
  };
  const std::string ours_command = "'" + self + "' --shoot %s";

  // Holds one list for each peer, at the same index as in peers; the list of a peer that is not
  // installed stays empty.
  std::vector<std::vector<double>> times(peers.size());
  std::vector<double> ours;
  // Each round runs our capture and then every installed peer, so that a slow spell of the machine
  // falls on all of them rather than on one program's whole series.
  for (int run = 0; run < runs; ++run) {
    ours.push_back(time_command(display, with_file(ours_command, file_for("zarn"))));
    for (std::size_t i = 0; i < peers.size(); ++i)
      if (have(peers[i].binary))
        times[i].push_back(time_command(display, with_file(peers[i].command, file_for(peers[i].name))));
  }
  auto size_of = [&](const std::string& name) {
    std::error_code ec;
    const auto n = fs::file_size(file_for(name), ec);
    return ec ? 0.0 : static_cast<double>(n);
  };
  // One failed round is enough to give up: a -1 among the times would pull the median down and
  // make our capture look faster.
  if (std::any_of(ours.begin(), ours.end(), [](double t) { return t < 0; })) {
    std::printf("our capture failed\n");
    return std::nullopt;
  }
  const double our_ms = median(ours);
  const double our_size = size_of("zarn");
  std::printf("%-8s %9s %11s\n", "command", "ms", "PNG bytes");
  std::printf("%-8s %9.1f %11.0f\n", "zarn", our_ms, our_size);
  double fastest = 0;
  std::string fastest_name;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    // The same rule for a peer: a single failed round leaves it out of the search for the fastest,
    // where a -1 would otherwise win.
    if (times[i].empty() || std::any_of(times[i].begin(), times[i].end(), [](double t) { return t < 0; })) {
      std::printf("%-8s %9s\n", peers[i].name, "failed or missing");
      continue;
    }
    const double t = median(times[i]);
    std::printf("%-8s %9.1f %11.0f\n", peers[i].name, t, size_of(peers[i].name));
    // fastest is 0 only until the first usable peer has been seen.
    if (fastest == 0 || t < fastest) {
      fastest = t;
      fastest_name = peers[i].name;
    }
  }
  const double scrot_size = size_of("scrot");
  if (scrot_size > 0) std::printf("PNG size / scrot's: %.3f (goal <= 1.25)\n", our_size / scrot_size);

  // Where the time of one capture goes, each step timed inside a fresh process.
  std::vector<double> connect, grab, encode, write, total;
  for (int run = 0; run < runs; ++run) {
    const std::string command = "DISPLAY=" + display + " '" + self + "' --shoot-split " + file_for("zarn-split");
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) continue;
    double v[5] = {};
    // The order has to match what bench-capture-shot prints for --shoot-split: connect, grab,
    // encode, write, total. A process that fails prints no numbers, and its round is then left out
    // of the medians.
    if (std::fscanf(pipe, "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5) {
      connect.push_back(v[0]);
      grab.push_back(v[1]);
      encode.push_back(v[2]);
      write.push_back(v[3]);
      total.push_back(v[4]);
    }
    pclose(pipe);
  }
  // Each median is taken on its own, so the four steps need not add up to the total. The gap
  // between the total and the whole command is mostly the start and end of the shell and the
  // process.
  std::printf(
      "split (median, ms): connect %.1f, grab %.1f, conversion and encoding %.1f, "
      "writing %.1f; inside the process %.1f of %.1f for the whole command\n",
      median(connect), median(grab), median(encode), median(write), median(total), our_ms);

  // The row filters on this picture, in process.
  std::vector<std::pair<zarn::image::RowFilter, std::vector<double>>> filters = {
      {zarn::image::RowFilter::Unfiltered, {}}, {zarn::image::RowFilter::Sub, {}}, {zarn::image::RowFilter::Up, {}}};
  std::vector<double> filter_sizes(filters.size());
  // grab_rect takes no display name, so the server is named through this process's environment.
  // The setting stays in place after this function returns.
  setenv("DISPLAY", display.c_str(), 1);
  zarn::platform::ScreenBitmap bitmap = zarn::platform::grab_rect(0, 0, width, height);
  // Without a bitmap no round runs, and the filter table below shows zeros. One grab serves all
  // rounds, so the filters are compared on identical pixels.
  for (int run = 0; run < runs && bitmap; ++run) {
    for (std::size_t f = 0; f < filters.size(); ++f) {
      zarn::image::PngTimings ft;
      auto fp = zarn::image::encode_png_bgrx(bitmap.data(), static_cast<std::size_t>(width) * 4,
                                             static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                             {.filter = filters[f].first, .timings = &ft});
      filters[f].second.push_back(ft.encode_ms);
      if (fp) filter_sizes[f] = static_cast<double>(fp->size());
    }
  }
  // In the same order as filters above; the two are matched by index alone.
  const char* names[] = {"none", "sub", "up"};
  for (std::size_t f = 0; f < filters.size(); ++f)
    std::printf("row filter %-4s: encode %.1f ms, %.0f bytes\n", names[f], median(filters[f].second), filter_sizes[f]);

  // 20 ms against a fastest peer of 80 ms gives 0.25. The 0 for no peer is a marker and not a
  // result, and main treats it as a failure in a quick run.
  const double ratio = fastest > 0 ? our_ms / fastest : 0;
  std::printf("ratio to fastest peer (%s): %.3f (goal <= 0.25)\n", fastest_name.empty() ? "none" : fastest_name.c_str(),
              ratio);
  return ratio;
}

// One headless sway output showing the busy desktop, our capture of it to PNG
// against grim's, each a fresh process. 0 when either could not be measured.
double wayland_whole_screen(const std::string& self, const fs::path& dir, const Plan& plan) {
  const int w = plan.width, h = plan.height;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::printf("\n== wayland whole screen %s (headless sway, software rendering) ==\n", size.c_str());
  zarn::test::PrivateSway sway;
  if (!sway.ok()) {
    std::printf("sway did not start: %s\n", sway.log().c_str());
    return 0;
  }
  const auto picture = busy_desktop(w, h);
  // The encoder reads bytes in the order blue, green, red, unused. The panel colour 0x181A1E
  // becomes 30, 26, 24, 255.
  std::vector<std::uint8_t> bgrx(picture.size() * 4);
  for (std::size_t i = 0; i < picture.size(); ++i) {
    bgrx[i * 4] = picture[i] & 0xff;
    bgrx[i * 4 + 1] = (picture[i] >> 8) & 0xff;
    bgrx[i * 4 + 2] = (picture[i] >> 16) & 0xff;
    bgrx[i * 4 + 3] = 0xff;
  }
  auto png = zarn::image::encode_png_bgrx(bgrx.data(), static_cast<std::size_t>(w) * 4, static_cast<std::uint32_t>(w),
                                          static_cast<std::uint32_t>(h));
  const fs::path wallpaper = sway.folder() / "desktop.png";
  if (!png || !write_file(wallpaper.string(), *png) ||
      !sway.command("output HEADLESS-1 mode " + size + " bg " + wallpaper.string() + " stretch")) {
    std::printf("could not show the desktop on sway\n");
    return 0;
  }
  // The wallpaper is drawn by a client sway starts: wait for it.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  bool shown = false;
  while (!shown && Clock::now() < deadline) {
    auto outputs = zarn::platform::wayland::grab_outputs(zarn::platform::wayland::Pointer::Left);
    // The byte count comes first: it shows that the output has taken the requested mode, and
    // ensures there are pixels to compare. The 3 bytes are the blue, green and red of the top left
    // pixel; its fourth byte is left out of the comparison.
    shown = outputs && !outputs->empty() && outputs->front().bitmap.byte_length() == bgrx.size() &&
            std::memcmp(outputs->front().bitmap.data(), bgrx.data(), 3) == 0;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!shown) {
    std::printf("the desktop never showed on sway\n");
    return 0;
  }
  const std::string env = "WAYLAND_DISPLAY='" + sway.socket() + "' ";
  // Works like time_command, with the private compositor's socket in the environment instead of an
  // X display.
  auto timed = [&](const std::string& command) {
    const auto start = Clock::now();
    const int rc = std::system((env + command + " >/dev/null 2>&1").c_str());
    return rc == 0 ? ms_since(start) : -1.0;
  };
  const std::string ours_file = (dir / "zarn-wayland.png").string(), grim_file = (dir / "grim-wayland.png").string();
  std::vector<double> ours, grim;
  // Ours and grim take turns, as the programs in whole_screen do.
  for (int run = 0; run < plan.runs; ++run) {
    ours.push_back(timed("'" + self + "' --shoot-wayland " + ours_file));
    grim.push_back(timed("grim " + grim_file));
  }
  auto failed = [](const std::vector<double>& times) {
    return std::any_of(times.begin(), times.end(), [](double t) { return t < 0; });
  };
  if (failed(ours) || failed(grim)) {
    std::printf("a capture failed (ours %s, grim %s)\n", failed(ours) ? "failed" : "ok",
                failed(grim) ? "failed" : "ok");
    return 0;
  }
  std::error_code ec;
  std::printf("%-8s %9s %11s\n", "command", "ms", "PNG bytes");
  std::printf("%-8s %9.1f %11ju\n", "zarn", median(ours), static_cast<std::uintmax_t>(fs::file_size(ours_file, ec)));
  std::printf("%-8s %9.1f %11ju\n", "grim", median(grim), static_cast<std::uintmax_t>(fs::file_size(grim_file, ec)));
  // Both lists hold at least one successful time here, since failures have returned above and each
  // plan has at least two rounds.
  return median(ours) / median(grim);
}

// Whether the window opened every time.
bool selection_opening(const std::string& display, int runs) {
  std::printf("\n== selection window, request to on screen ==\n");
  setenv("DISPLAY", display.c_str(), 1);
  Display* input = XOpenDisplay(display.c_str());
  if (!input) return false;
  std::vector<double> grabbed, dimmed, uploaded, shown;
  zarn::platform::release_kept_screen();
  // One opening more than asked for: run 0 measures the cold case and is reported apart from the
  // others.
  for (int run = 0; run < runs + 1; ++run) {
    // The program makes the window's connection and buffer at start-up.
    if (run == 1) {
      zarn::platform::release_kept_screen();
      zarn::platform::prepare_selection();
    }
    // A promise takes a single value, so each opening gets a fresh one. It carries the timings
    // from the thread in select_area to this one.
    std::promise<zarn::platform::SelectionReady> ready;
    auto ready_future = ready.get_future();
    zarn::platform::SelectionObserver observer{[&](const zarn::platform::SelectionReady& r) { ready.set_value(r); }};
    // select_area returns only once the selection is over, so it runs on its own thread while this
    // one waits for the window and then presses Escape.
    auto result = std::async(std::launch::async, [&] { return zarn::platform::select_area(&observer); });
    if (ready_future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::printf("the window did not open: %s\n", result.get().message.c_str());
      break;
    }
    const auto r = ready_future.get();
    grabbed.push_back(r.grabbed_ms);
    dimmed.push_back(r.dimmed_ms);
    uploaded.push_back(r.uploaded_ms);
    shown.push_back(r.shown_ms);
    const KeyCode esc = XKeysymToKeycode(input, XK_Escape);
    XTestFakeKeyEvent(input, esc, True, CurrentTime);
    XTestFakeKeyEvent(input, esc, False, CurrentTime);
    // Xlib may hold the two key events in its buffer. Without this the Escape might never reach
    // the server, and result.get() would wait for a window that nobody closes.
    XSync(input, False);
    // Waits for this selection to end before the next round begins, or before the kept screen is
    // released at run 1.
    result.get();
  }
  XCloseDisplay(input);
  // Fewer entries mean that the loop stopped early at a window that did not open.
  if (shown.size() != static_cast<std::size_t>(runs + 1)) return false;
  std::printf("first opening with nothing kept: grabbed %.1f ms, on screen %.1f ms\n", grabbed.front(), shown.front());
  // Drops the cold opening from all four lists, so that the medians cover only the openings with
  // connection and buffer prepared.
  grabbed.erase(grabbed.begin());
  dimmed.erase(dimmed.begin());
  uploaded.erase(uploaded.begin());
  shown.erase(shown.begin());
  std::printf(
      "as the program opens it (connection and buffer kept, median): grabbed %.1f ms, "
      "dimmed %.1f ms, uploaded %.1f ms, on screen %.1f ms (goal < 50)\n",
      median(grabbed), median(dimmed), median(uploaded), median(shown));
  return true;
}

// In the quick mode nothing is installed: it needs one of the X peers, and
// sway and grim for the Wayland side, already there.
bool quick_peers_present() {
  const bool x_peer = have("scrot") || have("maim") || have("import") || have("ffmpeg");
  return x_peer && have("sway") && have("swaybg") && have("grim");
}

struct Outcome {
  std::string size;
  // The two cases are kept apart because main fails any run without a value, but a run with 0 only
  // in the quick mode.
  std::optional<double> ratio;  // nothing when our capture failed, 0 without a peer
  bool selection_opened = true;
};

Outcome measure_x11(const std::string& given_display, const std::string& self, const fs::path& dir, const Plan& plan) {
  // Declared at function level so that the private server lives until every measurement below is
  // done; it stays empty when a display was given.
  std::optional<zarn::test::PrivateX> own;
  std::string display = given_display;
  if (display.empty()) {
    own.emplace(plan.width, plan.height);
    if (!own->ok()) {
      std::fprintf(stderr, "could not start Xvfb\n");
      return {.ratio = std::nullopt};
    }
    display = own->name();
  }
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {.ratio = std::nullopt};
  // Read from the server and not from the plan, since a given display may have another size.
  const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  const auto picture = busy_desktop(w, h);
  zarn::test::paint_root(d, w, h, [&](int x, int y) { return picture[static_cast<std::size_t>(y) * w + x]; });
  XCloseDisplay(d);
  Outcome outcome{.size = std::to_string(w) + "x" + std::to_string(h)};
  outcome.ratio = whole_screen(display, w, h, self, dir, plan.runs);
  // The full run opens the selection on the large screen, where it costs the most.
  if (plan.mode == RunMode::Quick) outcome.selection_opened = selection_opening(display, plan.runs);
  return outcome;
}

// Prints its results and returns none, so the exit status does not depend on the large screen. It
// also ends without a word when the second server cannot start.
void measure_large_screen(const std::string& self, const fs::path& dir, const Plan& plan) {
  zarn::test::PrivateX big(3840, 2160);
  if (!big.ok()) return;
  const auto picture = busy_desktop(3840, 2160);
  zarn::test::paint_root(big.display(), 3840, 2160,
                         [&](int x, int y) { return picture[static_cast<std::size_t>(y) * 3840 + x]; });
  whole_screen(big.name(), 3840, 2160, self, dir, plan.runs);
  selection_opening(big.name(), plan.runs);
}

}  // namespace

int main(int argc, char** argv) {
  const zarn::bench::Arguments arguments = zarn::bench::read_arguments(argc, argv);
  const std::vector<std::string>& args = arguments.rest;
  std::string given_display;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    // Steps over the value as well, so it is not read as an option. A --display at the very end
    // has no value and is ignored.
    if (args[i] == "--display" && has_value) given_display = args[++i];
  }
  const Plan plan = plan_for(arguments.mode);
  const std::string self = ZARN_BENCH_CAPTURE_SHOT;
  if (plan.mode == RunMode::Full) {
    install_peers();
  } else if (!quick_peers_present()) {
    std::fprintf(stderr, "bench-capture: a peer is missing (one of scrot, maim, import, ffmpeg; sway, swaybg, grim)\n");
    return 1;
  }
  // The process id keeps two benchmarks running at once from writing over each other's files.
  const fs::path dir = fs::temp_directory_path() / ("zarn-bench-capture-" + std::to_string(getpid()));
  fs::create_directories(dir);

  const Outcome x11 = measure_x11(given_display, self, dir, plan);
  if (plan.mode == RunMode::Full) measure_large_screen(self, dir, plan);
  const double wayland_ratio = wayland_whole_screen(self, dir, plan);
  // The error code keeps remove_all from throwing, so a failed clean-up cannot cost the summary
  // lines below.
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("wayland whole-screen %dx%d ratio to grim: %.3f (goal <= 0.25)\n", plan.width, plan.height,
              wayland_ratio);
  std::printf("whole-screen %s ratio to fastest peer: %.3f\n", x11.size.c_str(), x11.ratio.value_or(0));
  // A quick run also fails when a peer or the selection window let it down:
  // it is there to show that everything it measures still works.
  const bool quick_failed =
      plan.mode == RunMode::Quick && (x11.ratio.value_or(0) == 0 || wayland_ratio == 0 || !x11.selection_opened);
  // The conditional binds more loosely than ||, so this reads (!x11.ratio || quick_failed) ? 1 :
  // 0.
  return !x11.ratio || quick_failed ? 1 : 0;
}
