/*
 * Stores the watermark's design and its optional stamp picture as two files in one folder, and
 * reads them back. Saving checks both before touching the disk; loading a design falls back to an
 * empty one, while reading a stamp reports the error.
 */
#include "watermark/watermark_files.h"

#include "platform/files.h"
#include "watermark/design_check.h"

namespace zarn::watermark {

std::expected<void, std::string> save_design(const std::filesystem::path& folder, const Design& design,
                                             std::optional<std::span<const std::uint8_t>> stamp) {
  if (auto checked = check_design(design, stamp); !checked) return checked;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  if (auto written = platform::replace_file(folder / design_file, design_json(design)); !written) return written;
  if (!stamp) {
    // Saving without a stamp drops the earlier one, so it cannot stay beside a design it was not
    // made for. A stamp that does not exist is no error.
    std::filesystem::remove(folder / stamp_file, error);
    return {};
  }
  const std::string_view bytes(reinterpret_cast<const char*>(stamp->data()), stamp->size());
  return platform::replace_file(folder / stamp_file, bytes);
}

Design load_design(const std::filesystem::path& folder) {
  const auto text = platform::read_regular_file(folder / design_file, max_design_file_bytes);
  return text ? read_design(*text) : Design{};
}

std::expected<std::vector<std::uint8_t>, std::string> read_stamp(const std::filesystem::path& folder) {
  auto text = platform::read_regular_file(folder / stamp_file, max_stamp_file_bytes);
  if (!text) return std::unexpected(std::move(text.error().text));
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

}  // namespace zarn::watermark
