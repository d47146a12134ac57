#pragma once
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/video_recorder.h"

namespace zarn::linux_video {

// $TMPDIR when it is set and not empty, else /tmp (what GLib's
// g_get_tmp_dir answers too).
std::filesystem::path temp_folder();

// Makes the empty file `name` in the temporary folder with O_CREAT | O_EXCL
// and mode 0600: an existing file or link of that name is refused, and no
// other user can read what goes into it.
std::expected<std::filesystem::path, platform::VideoError> create_private_temp_file(std::string_view name);

}  // namespace zarn::linux_video
