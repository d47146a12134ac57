// Reads a screen full of text (lines of common words at 13 px, as an editor or
// a terminal shows them) with the program's path and with the tesseract
// command (Debian's tesseract-ocr, the same English data), alternating, and
// prints the median times, both character error rates and their time ratio.
// The program keeps its engine loaded between readings, so its rounds are
// timed warm; its first, cold reading is printed too. The command is timed as
// a user runs it: process start, reading the PNG, loading the engine; and,
// for comparison only, held to one thread as the program holds its engine.
//   bench-text           a 1920 x 1080 screen, five rounds each
//   bench-text --quick   a 640 x 160 area, one round each: that both paths work
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/png.h"
#include "image/reading_picture.h"
#include "image/text_reader.h"
#include "rendered_text.h"
#include "run_mode.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Lines of words drawn from a fixed list by a fixed sequence, so every run
// reads the same text.
std::string screen_text(int lines, std::size_t line_chars) {
  static const char* const words[] = {
      "the",     "capture",  "window",  "server",   "upload", "failed", "because", "network", "connection",
      "was",     "closed",   "please",  "try",      "again",  "later",  "file",    "saved",   "folder",
      "build",   "finished", "with",    "warnings", "error",  "line",   "value",   "return",  "settings",
      "account", "signed",   "session", "expired",  "link",   "copied", "share",   "screen",  "picture"};
  constexpr std::size_t count = sizeof(words) / sizeof(words[0]);
  std::uint32_t state = 0x2545f491;
  std::string text;
  for (int l = 0; l < lines; ++l) {
    std::string line;
    for (;;) {
      state = state * 1664525u + 1013904223u;
      const std::string word = words[(state >> 8) % count];
      if (line.size() + word.size() + 1 > line_chars) break;
      line += (line.empty() ? "" : " ") + word;
    }
    text += (l ? "\n" : "") + line;
  }
  return text;
}

struct Reading {
  double seconds = 0;
  std::string text;
};

// How the command's engine shares out its work: as it comes, or held to one
// thread as the program holds its own (OMP_THREAD_LIMIT=1).
enum class CommandThreads { AsInstalled, One };

Reading read_with_command(const fs::path& png, const fs::path& folder, CommandThreads threads) {
  const auto out = folder / "tesseract.out", err = folder / "tesseract.err";
  std::vector<std::string> argv{"tesseract", png.string(), "stdout", "-l", "eng"};
  if (threads == CommandThreads::One) argv.insert(argv.begin(), {"env", "OMP_THREAD_LIMIT=1"});
  const auto start = Clock::now();
  const zarn::test::Result result = zarn::test::finish(zarn::test::spawn(argv, out, err), out, err);
  const double seconds = seconds_since(start);
  if (result.code != 0) {
    std::fprintf(stderr, "tesseract failed (%d): %s\n", result.code, result.err.c_str());
    return {};
  }
  return {seconds, result.out};
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = zarn::bench::read_arguments(argc, argv);
  const bool quick = arguments.mode == zarn::bench::RunMode::Quick;
  const int width = quick ? 640 : 1920, height = quick ? 160 : 1080;
  const int rounds = quick ? 1 : 5;
  const int line_pixels = 18;  // 13 px type with its leading
  const int lines = (height - 16) / line_pixels;
  // DejaVu Sans at 13 px averages about 7 pixels a character.
  const std::string text = screen_text(lines, static_cast<std::size_t>((width - 16) / 7));

  char name[] = "/tmp/zarn-bench-text-XXXXXX";
  const fs::path folder = mkdtemp(name);
  const zarn::test::TextPicture picture{.width = width, .height = height, .pixels = 13, .blocks = {{8, 6, text}}};
  const std::vector<std::uint8_t> pixels = zarn::test::render_text(picture, folder);
  if (pixels.empty()) {
    std::fprintf(stderr, "ImageMagick could not draw the text\n");
    return 1;
  }
  auto png = zarn::image::encode_png_bgrx(pixels.data(), static_cast<std::size_t>(width) * 4,
                                          static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (!png) {
    std::fprintf(stderr, "could not write the PNG: %s\n", png.error().c_str());
    return 1;
  }
  const fs::path png_file = folder / "screen.png";
  std::ofstream(png_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));

  zarn::image::TextReader reader;
  const zarn::platform::CropRect all{0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  auto ours = [&] {
    const auto start = Clock::now();
    auto read = reader.read(zarn::image::prepare_for_reading(pixels, all.width, all));
    return Reading{seconds_since(start), read.value_or("")};
  };
  const Reading cold = ours();
  std::vector<double> our_times, command_times, one_thread_times;
  std::string our_text = cold.text, command_text;
  for (int round = 0; round < rounds; ++round) {
    const Reading command = read_with_command(png_file, folder, CommandThreads::AsInstalled);
    const Reading one_thread = read_with_command(png_file, folder, CommandThreads::One);
    if (command.text.empty() || one_thread.text.empty()) return 1;
    command_times.push_back(command.seconds);
    one_thread_times.push_back(one_thread.seconds);
    command_text = command.text;
    const Reading warm = ours();
    our_times.push_back(warm.seconds);
    our_text = warm.text;
  }
  fs::remove_all(folder);
  if (our_text.empty()) {
    std::fprintf(stderr, "the program's path read no text\n");
    return 1;
  }

  const double our_rate = zarn::test::character_error_rate(text, our_text);
  const double command_rate = zarn::test::character_error_rate(text, command_text);
  const double ratio = median(our_times) / median(command_times);
  std::printf("picture: %d x %d, %d lines, %zu characters\n", width, height, lines, text.size());
  std::printf("program (library, warm): %.3f s median of %d, cold first reading %.3f s, error rate %.4f\n",
              median(our_times), rounds, cold.seconds, our_rate);
  std::printf("tesseract command: %.3f s median of %d, error rate %.4f\n", median(command_times), rounds, command_rate);
  // Not the peer, which is the command as it comes; shown for what the
  // enlargement costs against an engine on one thread either way.
  std::printf("tesseract command with OMP_THREAD_LIMIT=1: %.3f s median of %d\n", median(one_thread_times), rounds);
  std::printf("text recognition ratio to tesseract: %.2f\n", ratio);
  return 0;
}
