#pragma once
// Screen grabbing and the area-selection window, and the pictures they give.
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

// What a capture attempt produced. A branch that shares its result itself
// (a video) ends as finished: nothing is left to do.
struct CaptureOutcome {
  enum class Kind { Cancelled, Failed, Captured, Finished };
  Kind kind = Kind::Cancelled;
  std::string message;  // when failed: shown to the user as it is
  Capture capture;      // when captured

  static CaptureOutcome cancelled() { return {}; }
  static CaptureOutcome failed(std::string text) { return {Kind::Failed, std::move(text), {}}; }
  static CaptureOutcome captured(Capture c) { return {Kind::Captured, {}, std::move(c)}; }
  static CaptureOutcome finished() { return {Kind::Finished, {}, {}}; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  bool is_failed() const { return kind == Kind::Failed; }
  bool is_captured() const { return kind == Kind::Captured; }
  bool is_finished() const { return kind == Kind::Finished; }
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
  enum class Kind { Selected, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::string message;   // when failed
  CropRect rect;         // when selected: relative to the virtual screen's top-left corner
  VirtualScreen frozen;  // when selected: the picture the user saw, owned by the caller

  bool is_selected() const { return kind == Kind::Selected; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  bool is_failed() const { return kind == Kind::Failed; }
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

// One moment of one monitor, read a band of rows at a time: a whole
// screen-sized buffer costs more in fresh pages than the copying it saves. The
// picture does not change while the reader lives (the X server is grabbed), so
// the bands fit together.
class MonitorReader {
 public:
  virtual ~MonitorReader() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // How many rows read_band hands out at a time.
  virtual std::uint32_t band_rows() const = 0;
  // BGRX rows from `first_row` on, `stride` bytes apart; null when the screen
  // could not be read.
  virtual const std::uint8_t* read_band(std::uint32_t first_row, std::size_t& stride) = 0;
};

// The screen of the display the program runs on. Everything here is meant for
// the capture thread; nothing touches the event-loop thread or the toolkit's
// display connection.
class Screen {
 public:
  virtual ~Screen() = default;
  // All monitors together, or "Could not find the screen." / "The screen could not be read.".
  virtual std::expected<VirtualScreen, std::string> grab_virtual_screen() = 0;
  // The monitor under the pointer, or "Could not find the screen.".
  virtual std::expected<std::unique_ptr<MonitorReader>, std::string> read_monitor_under_pointer() = 0;
  // Freezes the screen and lets the user drag a rectangle over a dimmed copy of
  // it. Blocks the calling thread until the choice is made.
  virtual Selection select_area(const SelectionObserver* observer = nullptr) = 0;
  // Makes what the selection window keeps between selections ahead of the
  // first one, so that it opens as fast as later ones. Blocks for a moment;
  // call it off the main thread.
  virtual void prepare_selection() = 0;
  // Lets go of what the selection window keeps (for good once no picture
  // from it is held any more).
  virtual void release_kept_screen() = 0;
  // Called on the capture thread when the desktop asks the user whether the
  // program may take screenshots before it answers (GNOME asks once).
  virtual void set_permission_question_handler(std::function<void()> handler) { (void)handler; }
};

// The window's fixed messages, for callers that need to recognise them.
inline constexpr const char* no_screen = "Could not find the screen.";
inline constexpr const char* screen_unreadable = "The screen could not be read.";
inline constexpr const char* no_memory_for_selection = "Not enough memory to show the selection.";
inline constexpr const char* selection_window_failed = "Could not open the selection window.";
inline constexpr const char* outside_screen = "The selected area is outside the screen.";

}  // namespace zarn::platform
