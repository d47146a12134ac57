#include "files/file_signature.h"

#include <cstdint>

namespace zarn::server {
namespace {

constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};
// An MP4 opens with its file-type box: a 32-bit big-endian size, then "ftyp",
// a major brand and a minor version, so the box is at least 16 bytes long.
constexpr std::string_view ftyp = "ftyp";
constexpr std::uint32_t smallest_ftyp_box = 16;

SignatureVerdict check_png(std::string_view bytes, FileEnd end) {
  const std::string_view seen = bytes.substr(0, png_signature.size());
  if (!png_signature.starts_with(seen)) return SignatureVerdict::Mismatch;
  if (seen.size() == png_signature.size()) return SignatureVerdict::Matches;
  return end == FileEnd::Reached ? SignatureVerdict::Matches : SignatureVerdict::NeedMore;
}

SignatureVerdict check_mp4(std::string_view bytes, FileEnd end) {
  if (bytes.size() < 8) return end == FileEnd::Reached ? SignatureVerdict::Mismatch : SignatureVerdict::NeedMore;
  std::uint32_t box_size = 0;
  for (int i = 0; i < 4; ++i)
    box_size = (box_size << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  if (bytes.substr(4, 4) != ftyp || box_size < smallest_ftyp_box) return SignatureVerdict::Mismatch;
  return SignatureVerdict::Matches;
}

}  // namespace

SignatureVerdict check_signature(std::string_view type, std::string_view first_bytes, FileEnd end) {
  if (type == "image/png") return check_png(first_bytes, end);
  if (type == "video/mp4") return check_mp4(first_bytes, end);
  return SignatureVerdict::Mismatch;
}

std::string_view wrong_type_message(std::string_view type) {
  return type == "video/mp4" ? "The file is not an MP4 video." : "The file is not a PNG picture.";
}

}  // namespace zarn::server
