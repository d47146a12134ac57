#include "wayland_screen.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "kwin_screenshot.h"
#include "main_loop_wait.h"
#include "output_grab.h"
#include "output_layout.h"
#include "overlay_windows.h"
#include "portal_screenshot.h"
#include "selection_overlays.h"

namespace zarn::platform::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// One output's picture handed out as a single band: the compositor copies a
// whole output at once anyway.
class OutputReader final : public MonitorReader {
 public:
  explicit OutputReader(ScreenBitmap bitmap) : bitmap_(std::move(bitmap)) {}
  std::uint32_t width() const override { return static_cast<std::uint32_t>(bitmap_.width()); }
  std::uint32_t height() const override { return static_cast<std::uint32_t>(bitmap_.height()); }
  std::uint32_t band_rows() const override { return height(); }
  const std::uint8_t* read_band(std::uint32_t first_row, std::size_t& stride) override {
    stride = std::size_t{width()} * 4;
    return bitmap_.data() + stride * first_row;
  }

 private:
  ScreenBitmap bitmap_;
};

std::size_t first_output(const std::vector<OutputPlace>& places) {
  std::int32_t left = places.front().x, top = places.front().y;
  for (const OutputPlace& place : places) {
    left = std::min(left, place.x);
    top = std::min(top, place.y);
  }
  return output_at(places, left, top);
}

// The outputs as the compositor copies them, where it lets clients; else cut
// out of the desktop's screenshot portal's picture of the whole layout.
std::expected<std::vector<OutputPicture>, std::string> grab_desktop(const std::function<void()>& on_question) {
  auto copied = grab_outputs(Pointer::Left);
  if (copied || copied.error() != no_screen) return copied;
  auto offer = describe_outputs();
  if (!offer || offer->copy == OutputCopy::Screencopy) return copied;
  // KWin's own interface where it serves us: KDE's portal draws the pointer in.
  auto kwin = take_kwin_screenshot();
  auto picture = kwin ? std::move(*kwin) : take_portal_screenshot(on_question);
  if (!picture) return std::unexpected(picture.error());
  return cut_layout(*picture, offer->outputs);
}

Selection failed(std::string message) {
  Selection selection;
  selection.kind = Selection::Kind::Failed;
  selection.message = std::move(message);
  return selection;
}

class WaylandScreen final : public Screen {
 public:
  void set_permission_question_handler(std::function<void()> handler) override { on_question_ = std::move(handler); }

  std::expected<VirtualScreen, std::string> grab_virtual_screen() override {
    auto outputs = grab_desktop(on_question_);
    if (!outputs) return std::unexpected(outputs.error());
    auto layout = compose_outputs(*outputs);
    if (!layout) return std::unexpected(layout.error());
    return VirtualScreen{std::move(layout->bitmap), layout->left * layout->scale, layout->top * layout->scale};
  }

  // The output the pointer is on, found by an invisible window over every
  // output; when the compositor does not say, the output at the layout's
  // top-left corner, which desktops treat as the first.
  std::expected<std::unique_ptr<MonitorReader>, std::string> read_monitor_under_pointer() override {
    auto outputs = grab_desktop(on_question_);
    if (!outputs) return std::unexpected(outputs.error());
    if (outputs->empty()) return std::unexpected(std::string(no_screen));
    std::vector<OutputPlace> places;
    for (const OutputPicture& output : *outputs) places.push_back(place_of(output));
    // One output is the one under the pointer: no windows to open and close
    // (and on GNOME, no fullscreen windows flashing past).
    if (places.size() == 1) return std::make_unique<OutputReader>(std::move(outputs->front().bitmap));
    std::optional<std::size_t> under_pointer =
        wait_on_main_loop<std::optional<std::size_t>>([&places](std::function<void(std::optional<std::size_t>)> done) {
          probe_pointer_output(places, std::move(done));
        });
    const std::size_t index = under_pointer.value_or(first_output(places));
    return std::make_unique<OutputReader>(std::move((*outputs)[index].bitmap));
  }

  Selection select_area(const SelectionObserver* observer) override {
    const auto start = Clock::now();
    auto outputs = grab_desktop(on_question_);
    if (!outputs) return failed(outputs.error());
    auto layout = compose_outputs(*outputs);
    outputs->clear();
    if (!layout) return failed(layout.error());
    const double grabbed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    SelectionObserver timed;
    if (observer != nullptr && observer->ready)
      timed.ready = [observer, grabbed_ms](const SelectionReady& shown) {
        SelectionReady ready = shown;
        ready.grabbed_ms = ready.dimmed_ms = ready.uploaded_ms = grabbed_ms;
        ready.shown_ms += grabbed_ms;
        observer->ready(ready);
      };
    const SelectionEnd end = wait_on_main_loop<SelectionEnd>(
        [&](std::function<void(SelectionEnd)> done) { show_selection(*layout, &timed, std::move(done)); });
    switch (end.kind) {
      case SelectionEnd::Kind::Failed:
        return failed(selection_window_failed);
      case SelectionEnd::Kind::Cancelled:
        return {};
      case SelectionEnd::Kind::Selected:
        break;
    }
    Selection result;
    result.kind = Selection::Kind::Selected;
    result.rect = end.rect;
    // The origin in pixels of the layout at its scale, as a video's area is
    // given back to the Wayland grabber.
    result.frozen = VirtualScreen{std::move(layout->bitmap), layout->left * layout->scale, layout->top * layout->scale};
    return result;
  }

  void prepare_selection() override { prepare_labels(); }
  void release_kept_screen() override {}

 private:
  std::function<void()> on_question_;
};

}  // namespace

std::unique_ptr<Screen> make_wayland_screen() { return std::make_unique<WaylandScreen>(); }

}  // namespace zarn::platform::wayland
