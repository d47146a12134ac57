/*
 * Stores the design and its stamp as two files and reads them back, passing system errors on as
 * text. Saving checks first, then replaces the design, then replaces or removes the stamp. Loading
 * a design turns a read failure into an empty one, while reading a stamp reports it.
 */
#include "watermark/watermark_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "watermark/design_check.h"

namespace zarn::watermark {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // Cleared so that an error left by an earlier call is not reported here; the fallbacks below
  // cover a stream that fails without setting errno.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(std::string(std::strerror(errno != 0 ? errno : ENOENT)));
  std::ostringstream content;
  content << file.rdbuf();
  // Only a read error counts: an empty file merely sets the fail bit on content and is returned as
  // an empty string.
  if (file.bad()) return std::unexpected(std::string(std::strerror(errno != 0 ? errno : EIO)));
  return content.str();
}

std::expected<void, std::string> save_design(const std::filesystem::path& folder, const Design& design,
                                             std::optional<std::span<const std::uint8_t>> stamp) {
  if (auto checked = check_design(design, stamp); !checked) return checked;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  if (auto written = platform::replace_file(folder / design_file, design_json(design)); !written) return written;
  if (!stamp) {
    // No stamp means the design has none, so an earlier image must go; removing a file that does
    // not exist is not an error.
    std::filesystem::remove(folder / stamp_file, error);
    return {};
  }
  const std::string_view bytes(reinterpret_cast<const char*>(stamp->data()), stamp->size());
  return platform::replace_file(folder / stamp_file, bytes);
}

Design load_design(const std::filesystem::path& folder) {
  const auto text = read_whole_file(folder / design_file);
  return text ? read_design(*text) : Design{};
}

std::expected<std::vector<std::uint8_t>, std::string> read_stamp(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / stamp_file);
  if (!text) return std::unexpected(text.error());
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

}  // namespace zarn::watermark
