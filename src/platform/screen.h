#pragma once
// Screen grabbing, cropping to PNG and the area-selection window.
// Everything here is meant for the capture thread; nothing touches the
// event-loop thread or the toolkit's display connection.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zarn::platform {

// Grabbed pixels: four bytes per pixel in blue, green, red, reserved order,
// rows top to bottom with no padding (width * 4 bytes per row).
// Move-only; the pixel memory (possibly a shared-memory segment) is released
// by the destructor, so every path frees it.
class ScreenBitmap {
 public:
  struct Storage {
    virtual ~Storage() = default;
    virtual std::uint8_t* data() = 0;
  };

  ScreenBitmap() = default;
  ScreenBitmap(std::int32_t width, std::int32_t height, std::unique_ptr<Storage> storage)
      : width_(width), height_(height), storage_(std::move(storage)) {}

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  explicit operator bool() const { return storage_ != nullptr; }

  std::uint8_t* data() { return storage_ ? storage_->data() : nullptr; }
  const std::uint8_t* data() const { return storage_ ? storage_->data() : nullptr; }
  std::size_t byte_length() const {
    return storage_ ? static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4 : 0;
  }
  std::span<const std::uint8_t> pixels() const { return {data(), byte_length()}; }

  void reset() {
    storage_.reset();
    width_ = height_ = 0;
  }

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::unique_ptr<Storage> storage_;
};

// A finished picture.
struct Capture {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What a capture attempt produced.
struct CaptureOutcome {
  enum class Kind { cancelled, failed, captured };
  Kind kind = Kind::cancelled;
  std::string message;  // when failed: shown to the user as it is
  Capture capture;      // when captured

  static CaptureOutcome cancelled() { return {}; }
  static CaptureOutcome failed(std::string text) { return {Kind::failed, std::move(text), {}}; }
  static CaptureOutcome captured(Capture c) { return {Kind::captured, {}, std::move(c)}; }
  bool is_cancelled() const { return kind == Kind::cancelled; }
  bool is_failed() const { return kind == Kind::failed; }
  bool is_captured() const { return kind == Kind::captured; }
};

// In pixels of a grabbed bitmap, (0, 0) at its top-left corner.
struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};

// The grabbed virtual screen and where its top-left corner lies on the screen.
struct VirtualScreen {
  ScreenBitmap bitmap;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
};

// Result of the selection window.
struct Selection {
  enum class Kind { selected, cancelled, failed };
  Kind kind = Kind::cancelled;
  std::string message;  // when failed
  CropRect rect;        // when selected: relative to the virtual screen's top-left corner
  VirtualScreen frozen; // when selected: the picture the user saw, owned by the caller

  bool is_selected() const { return kind == Kind::selected; }
  bool is_cancelled() const { return kind == Kind::cancelled; }
  bool is_failed() const { return kind == Kind::failed; }
};

// Timings of the opening of a selection window, in milliseconds since the
// call began; handed to SelectionObserver::ready.
struct SelectionReady {
  double grabbed_ms = 0;   // the screen is in memory
  double dimmed_ms = 0;    // the dimmed copy is made
  double uploaded_ms = 0;  // both pictures live on the display server
  double shown_ms = 0;     // the window is mapped, painted and holds the grabs
  std::uint64_t window = 0;
};

// Lets a caller learn when the window is really on screen and ready for input
// (tests drive it from that moment; the benchmark reports the timings).
struct SelectionObserver {
  std::function<void(const SelectionReady&)> ready;
};

// Makes the calling thread see physical pixels. X11 coordinates already are,
// so this does nothing here; it is the seam for back ends with display scaling.
void make_thread_dpi_aware();

// Copies a rectangle of the screen (physical pixels, screen coordinates).
// An empty bitmap means the copy failed: "The screen could not be read.".
ScreenBitmap grab_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

// All monitors together, or "Could not find the screen." / "The screen could not be read.".
std::expected<VirtualScreen, std::string> grab_virtual_screen();

// The whole monitor under the pointer as a PNG; never cancelled.
CaptureOutcome grab_full_screen();

// Cuts `rect` out of BGRX pixels whose rows are `bitmap_width` pixels long and
// encodes it as an 8-bit RGB PNG. Failure: "The selected area is outside the
// screen." or the encoder's own text.
CaptureOutcome crop_to_png(std::span<const std::uint8_t> pixels, std::uint32_t bitmap_width,
                           CropRect rect);
inline CaptureOutcome crop_to_png(const ScreenBitmap& bitmap, CropRect rect) {
  return crop_to_png(bitmap.pixels(), static_cast<std::uint32_t>(bitmap.width()), rect);
}

// Freezes the screen and lets the user drag a rectangle over a dimmed copy of
// it. Blocks the calling thread until the choice is made.
Selection select_area(const SelectionObserver* observer = nullptr);

// Makes the connection and buffer that the selection window keeps, ahead of
// the first selection, so that it opens as fast as later ones. Blocks for a
// moment; call it off the main thread.
void prepare_selection();

// The selection window keeps its display connection and a screen-sized buffer
// from one selection to the next, so that it opens fast; this lets them go
// (for good once no picture from them is held any more).
void release_kept_screen();

// The window's fixed messages, for callers that need to recognise them.
inline constexpr const char* kNoScreen = "Could not find the screen.";
inline constexpr const char* kScreenUnreadable = "The screen could not be read.";
inline constexpr const char* kNoMemoryForSelection = "Not enough memory to show the selection.";
inline constexpr const char* kSelectionWindowFailed = "Could not open the selection window.";
inline constexpr const char* kOutsideScreen = "The selected area is outside the screen.";

}  // namespace zarn::platform
