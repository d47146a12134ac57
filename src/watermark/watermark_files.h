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
#include "watermark/design_check.h"

namespace zarn::watermark {

inline constexpr const char* design_file = "watermark.json";
inline constexpr const char* stamp_file = "watermark.png";

// Every stored design passed check_design, and design_json writes one of its
// characters in at most six bytes (a control character as \u00XX, any other
// in at most four of UTF-8); the rest is room for the keys and a hand edit's
// white space. No file save_design wrote is larger.
inline constexpr std::size_t max_design_file_bytes = 6 * (max_text_characters + max_logo_characters) + 4096;
// Every stored stamp passed check_design, which counts its bytes.
inline constexpr std::size_t max_stamp_file_bytes = max_stamp_bytes;

// Checks the design and its stamp, then writes "watermark.json" and writes or
// removes "watermark.png". A design that fails a check stores nothing.
std::expected<void, std::string> save_design(const std::filesystem::path& folder, const Design& design,
                                             std::optional<std::span<const std::uint8_t>> stamp);

// The stored design; a missing, unreadable or malformed file is the empty
// design, as is one that is not regular or is past max_design_file_bytes.
Design load_design(const std::filesystem::path& folder);

// The bytes of "watermark.png", or the system's reason why not (a file that
// is not regular, or one past max_stamp_file_bytes, is not read).
std::expected<std::vector<std::uint8_t>, std::string> read_stamp(const std::filesystem::path& folder);

}  // namespace zarn::watermark
