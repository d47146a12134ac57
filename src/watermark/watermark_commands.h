// get_watermark, set_watermark and watermark_stamp, on the bridge's worker threads.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/app.h"
#include "core/command_table.h"

namespace zarn::watermark {

inline constexpr const char* no_watermark_yet = "No watermark has been set up yet.";

// Where the watermark files live; the program passes the data folder, tests a folder of their own.
using DataFolderFinder = std::function<std::expected<std::filesystem::path, std::string>()>;

void register_watermark_commands(CommandTable& table, App& app, DataFolderFinder find_folder);

}  // namespace zarn::watermark
