#pragma once
// Pictures of text that the tests draw themselves with ImageMagick and a
// Debian font, and the character error rate of what was read from them.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program_io.h"

namespace zarn::test {

// One block of text on the picture, its top-left corner at (x, y).
struct TextBlock {
  int x = 0, y = 0;
  std::string text;  // lines joined by '\n'
};

struct TextPicture {
  int width = 0, height = 0;
  std::string ground = "#f5f5f5";
  std::string ink = "#1e1e1e";
  std::string font = "DejaVu-Sans";
  int pixels = 12;  // the font's size
  std::vector<TextBlock> blocks;
};

// BGRX pixels, width * 4 bytes a row; empty when ImageMagick failed.
inline std::vector<std::uint8_t> render_text(const TextPicture& picture, const std::filesystem::path& folder) {
  std::vector<std::string> argv{"convert",
                                "-size",
                                std::to_string(picture.width) + "x" + std::to_string(picture.height),
                                "xc:" + picture.ground,
                                "-font",
                                picture.font,
                                "-density",
                                "72",
                                "-pointsize",
                                std::to_string(picture.pixels),
                                "-fill",
                                picture.ink,
                                "-gravity",
                                "NorthWest"};
  for (const TextBlock& block : picture.blocks) {
    argv.insert(argv.end(), {"-annotate", "+" + std::to_string(block.x) + "+" + std::to_string(block.y), block.text});
  }
  const auto raw = folder / "text.bgra";
  argv.insert(argv.end(), {"-depth", "8", "BGRA:" + raw.string()});
  const auto out = folder / "convert.out", err = folder / "convert.err";
  if (finish(spawn(argv, out, err), out, err).code != 0) return {};
  const std::string bytes = slurp(raw);
  if (bytes.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) return {};
  return {bytes.begin(), bytes.end()};
}

// Lines with their spaces squeezed to one and trimmed, blank lines dropped:
// the layout is judged by its lines, not by how many spaces align a column.
inline std::string squeezed(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::string words;
    std::istringstream split(line);
    for (std::string word; split >> word;) words += (words.empty() ? "" : " ") + word;
    if (!words.empty()) out += (out.empty() ? "" : "\n") + words;
  }
  return out;
}

// Edit distance between the squeezed texts over the length of the expected one.
inline double character_error_rate(const std::string& expected, const std::string& got) {
  const std::string a = squeezed(expected), b = squeezed(got);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return a.empty() ? (b.empty() ? 0.0 : 1.0) : static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

}  // namespace zarn::test
