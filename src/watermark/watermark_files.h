// The design and its stamp in the data folder. Each write replaces a whole
// file in one step, since pulls and saves may run at the same time.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "watermark/design.h"

namespace zarn::watermark {

inline constexpr const char* design_file = "watermark.json";
inline constexpr const char* stamp_file = "watermark.png";

// Checks the design and its stamp, then writes "watermark.json" and writes or
// removes "watermark.png". A design that fails a check stores nothing.
std::expected<void, std::string> save_design(const std::filesystem::path& folder, const Design& design,
                                             std::optional<std::span<const std::uint8_t>> stamp);

// The stored design; a missing, unreadable or malformed file is the empty design.
Design load_design(const std::filesystem::path& folder);

// The bytes of "watermark.png", or the system's reason why not.
std::expected<std::vector<std::uint8_t>, std::string> read_stamp(const std::filesystem::path& folder);

// The whole file, or the system's reason why not.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace zarn::watermark
