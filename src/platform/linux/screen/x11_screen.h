#pragma once
// The screen on X11. The program reaches it through platform::Screen; the
// functions are open to this back end's own tests and benchmarks.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/screen.h"

namespace zarn::platform {

// Copies a rectangle of the screen (physical pixels, screen coordinates).
// An empty bitmap means the copy failed: "The screen could not be read.".
ScreenBitmap grab_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
std::expected<VirtualScreen, std::string> grab_virtual_screen();
std::expected<std::unique_ptr<MonitorReader>, std::string> read_monitor_under_pointer();
Selection select_area(const SelectionObserver* observer = nullptr);
void prepare_selection();
void release_kept_screen();

std::unique_ptr<Screen> make_x11_screen();

}  // namespace zarn::platform
