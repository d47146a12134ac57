/*
 * Pulls the duration and the picture size out of an MP4 held in memory by descending through
 * nested boxes: moov, its mvhd for the time, then its trak boxes for a tkhd. A missing or too
 * short box gives an empty result at that step, which ends the reading or, for a track, moves on
 * to the next one. Payloads are views into the caller's bytes, so nothing here outlives them.
 */
#include "video/mp4_facts.h"

#include <limits>

#include "video/big_endian.h"

namespace zarn::video {
namespace {

struct MovieTime {
  std::uint64_t timescale = 0;
  std::uint64_t duration = 0;
};

std::optional<MovieTime> read_movie_header(Bytes mvhd) {
  if (mvhd.empty()) return std::nullopt;
  const bool long_form = mvhd[0] != 0;
  // The version byte decides the layout: version 0 has 32-bit times, so the time scale sits at 12
  // and the duration ends at 20; 64-bit times push these to 20 and 32.
  const std::size_t needed = long_form ? 32 : 20;
  if (mvhd.size() < needed) return std::nullopt;
  MovieTime time = long_form ? MovieTime{read_big_endian(mvhd, 20, 4), read_big_endian(mvhd, 24, 8)}
                             : MovieTime{read_big_endian(mvhd, 12, 4), read_big_endian(mvhd, 16, 4)};
  // milliseconds() divides by this value.
  if (time.timescale == 0) return std::nullopt;
  return time;
}

std::uint64_t milliseconds(const MovieTime& time) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scaled = time.duration > most / 1000 ? most : time.duration * 1000;
  // With 15360 units per second, 107520 units give 107520000 / 15360 = 7000 ms.
  return scaled / time.timescale;
}

struct PictureSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// tkhd ends with the width and the height as 16.16 fixed-point numbers; the
// integer parts are the pixel size.
std::optional<PictureSize> track_size(Bytes trak) {
  const auto tkhd = find_box(trak, "tkhd");
  if (!tkhd || tkhd->size() < 8) return std::nullopt;
  // Counting from the end works for both tkhd versions, whose earlier fields differ in length.
  const PictureSize size{static_cast<std::uint16_t>(read_big_endian(*tkhd, tkhd->size() - 8, 2)),
                         static_cast<std::uint16_t>(read_big_endian(*tkhd, tkhd->size() - 4, 2))};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

}  // namespace

std::optional<Mp4Facts> read_mp4_facts(Bytes file) {
  const auto moov = find_box(file, "moov");
  if (!moov) return std::nullopt;
  const auto mvhd = find_box(*moov, "mvhd");
  if (!mvhd) return std::nullopt;
  const auto time = read_movie_header(*mvhd);
  if (!time) return std::nullopt;
  for (const Mp4Box& box : list_boxes(*moov)) {
    if (box.type != "trak") continue;
    if (const auto size = track_size(box.payload)) return Mp4Facts{milliseconds(*time), size->width, size->height};
  }
  return std::nullopt;
}

}  // namespace zarn::video
