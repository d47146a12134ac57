#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zarn::platform {

// A picture in memory, four bytes per pixel in R, G, B, A order, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Errors are the texts shown to the user as they are.
  virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
  virtual std::expected<void, std::string> write_image(const RgbaImage& image) = 0;
};

}  // namespace zarn::platform
