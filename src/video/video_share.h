#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/app.h"
#include "platform/screen.h"
#include "video/mp4_facts.h"

namespace zarn::video {

// Uploads a finished recording with its poster, puts the link on the clipboard
// and the video at the top of the list. There is no clipboard fallback: a
// video without an account is not shared, and the notice says why.
void share_video(App& app, std::span<const std::uint8_t> file, const Mp4Facts& facts, const platform::Capture& poster);

}  // namespace zarn::video
