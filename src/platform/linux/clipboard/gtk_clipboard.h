#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace zarn::linux_clipboard {

inline constexpr const char* clipboard_unavailable = "The clipboard is not available.";
inline constexpr const char* picture_damaged = "The picture could not be put on the clipboard.";

// The desktop clipboard through GTK. The program keeps ownership of what it
// offers for as long as it runs. Callable from any thread: the work is carried
// to the event-loop thread.
class GtkClipboard final : public platform::Clipboard {
 public:
  std::expected<void, std::string> write_text(const std::string& text) override;
  // Offered to other programs as image/png (and the other picture types GTK converts to).
  std::expected<void, std::string> write_image(const platform::RgbaImage& image) override;
  // The clipboard's current picture as PNG bytes, read back as any other program would.
  std::expected<std::vector<std::uint8_t>, std::string> read_image_png();
};

}  // namespace zarn::linux_clipboard
