#pragma once
// The outputs of a Wayland compositor, each copied through wlroots'
// screencopy protocol at its own scale, in physical pixels.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace zarn::platform::wayland {

struct OutputPicture {
  std::int32_t x = 0;  // top-left corner in the compositor's layout (logical pixels)
  std::int32_t y = 0;
  std::int32_t scale = 1;
  ScreenBitmap bitmap;  // BGRX, physical pixels
};

enum class Pointer { Left, DrawnIn };

// Every output of the display that WAYLAND_DISPLAY names, or a message when
// there is none or the compositor offers no screencopy.
std::expected<std::vector<OutputPicture>, std::string> grab_outputs(Pointer pointer);

// Where an output lies in the layout, all in logical pixels, and its scale.
struct OutputShape {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t scale = 1;
};

enum class OutputCopy { Screencopy, Unavailable };

struct OutputsOnOffer {
  std::vector<OutputShape> outputs;
  OutputCopy copy = OutputCopy::Unavailable;  // whether the compositor lets clients copy outputs
};

// The outputs without copying them, for compositors that offer no
// screencopy (GNOME, KDE): a message when there is no compositor or it does
// not say where its outputs lie.
std::expected<OutputsOnOffer, std::string> describe_outputs();

// The same on a connection kept open, for grabbing again and again (a video).
class OutputCopier {
 public:
  static std::expected<std::unique_ptr<OutputCopier>, std::string> connect();
  ~OutputCopier();
  OutputCopier(const OutputCopier&) = delete;
  OutputCopier& operator=(const OutputCopier&) = delete;

  std::expected<std::vector<OutputPicture>, std::string> copy_all(Pointer pointer);
  // Only the outputs at these indices of copy_all's order, which stays the
  // same for the connection's life.
  std::expected<std::vector<OutputPicture>, std::string> copy_some(Pointer pointer,
                                                                   const std::vector<std::size_t>& indices);

  struct Connection;

 private:
  explicit OutputCopier(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace zarn::platform::wayland
