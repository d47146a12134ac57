#pragma once
#include <cstdint>
#include <span>

#include "capture/capture_flows.h"
#include "core/app.h"

namespace zarn {

// A capture that ends while the main window is out of sight (hidden or
// minimised; a capture from the window hides it) would end without a word:
// its notice goes to the desktop as a notification too, with the picture
// when there is one.
void notify_unseen_notice(App& app, std::span<const std::uint8_t> picture);

}  // namespace zarn
