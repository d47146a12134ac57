/*
 * Lays out a zip from the listed names and sizes alone, then produces any byte range of it on
 * demand. The constructor fixes where each header, file and closing record begins, so size() is
 * known before a file is opened. read() loops over read_piece(), which finds the part an offset
 * falls in and copies from a prepared string or the stored file. File bytes that pass by extend a
 * checksum kept per entry; descriptors and the central directory wait until it covers the whole
 * file.
 */
#include "pages/capture_archive.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace zarn::server {
namespace {

constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t descriptor_signature = 0x08074b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
// Sizes and checksum follow the data; names are UTF-8.
constexpr std::uint16_t entry_flags = 0x0008 | 0x0800;
// A 32-bit field with this value sends the zip reader to the ZIP64 data for the real number.
constexpr std::uint32_t saturated = 0xffffffff;

// Zip numbers are little-endian on any host, so the bytes go out one by one: 0x1234 becomes 0x34,
// 0x12.
void put16(std::string& out, std::uint64_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xffff);
  put16(out, (value >> 16) & 0xffff);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, value & 0xffffffff);
  put32(out, value >> 32);
}

// MS-DOS time and date, as zip keeps them (UTC here: zip has no zone).
std::pair<std::uint16_t, std::uint16_t> dos_time(std::uint64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  if (tm.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01, zip's first day
  // Seconds are kept in steps of two: 09:30:05 gives 18432 + 960 + 2 = 19394, and the odd second
  // is lost.
  const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

class CaptureArchive final : public FileReader {
 public:
  CaptureArchive(CaptureFiles& files, std::vector<ArchiveEntry> entries)
      : files_(files), entries_(std::move(entries)), state_(entries_.size()) {
    std::uint64_t total = 0;
    // An upper bound for the plain layout, which needs only 30 + 16 + 46 bytes and the name twice
    // per entry. While it stays below the limit, the 32-bit sizes and offsets fit too.
    for (const ArchiveEntry& e : entries_) total += e.size + 30 + 24 + 46 + 28 + 2 * e.name.size();
    // The limits themselves mean "see ZIP64", so reaching one already switches. This comes before
    // the layout because it changes the length of the headers and descriptors.
    zip64_ = total >= saturated || entries_.size() >= 0xffff;
    std::uint64_t at = 0;
    // In the plain layout, a first entry with a 5-byte name and 100 bytes of data has its data at
    // 35, its descriptor at 135 and the next header at 151.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      state_[i].header_at = at;
      state_[i].header = local_header(i);
      at += state_[i].header.size();
      state_[i].data_at = at;
      at += entries_[i].size;
      state_[i].descriptor_at = at;
      at += descriptor_size();
    }
    central_at_ = at;
    for (const ArchiveEntry& e : entries_) central_size_ += 46 + e.name.size() + (zip64_ ? 28 : 0);
    end_at_ = central_at_ + central_size_;
    // Comes after the three values it writes into the records: central_at_, central_size_ and
    // end_at_.
    end_ = end_records();
    size_ = end_at_ + end_.size();
  }

  std::uint64_t size() const override { return size_; }
  bool remote() const override { return files_.remote(); }

  bool read(std::uint64_t offset, std::size_t length, std::string& out) override {
    out.clear();
    const std::uint64_t stop = std::min<std::uint64_t>(size_, offset + length);
    while (offset < stop) {
      const std::size_t before = out.size();
      if (!read_piece(offset, static_cast<std::size_t>(stop - offset), out)) return false;
      // A piece that adds nothing would repeat for ever, so it counts as a failure.
      if (out.size() == before) return false;
      offset += out.size() - before;
    }
    return true;
  }

 private:
  struct EntryState {
    std::uint64_t header_at = 0;
    std::uint64_t data_at = 0;
    std::uint64_t descriptor_at = 0;
    std::string header;
    // Covers the first crc_through bytes. 0 is both zlib's starting value and the checksum of an
    // empty file.
    std::uint32_t crc = 0;
    std::uint64_t crc_through = 0;  // bytes of the file the checksum covers
  };

  std::size_t descriptor_size() const { return zip64_ ? 24 : 16; }

  std::string local_header(std::size_t i) const {
    const ArchiveEntry& e = entries_[i];
    const auto [time, date] = dos_time(e.modified_ms);
    std::string h;
    put32(h, local_signature);
    put16(h, zip64_ ? 45 : 20);
    put16(h, entry_flags);
    put16(h, 0);  // stored
    put16(h, time);
    put16(h, date);
    put32(h, 0);  // the checksum and sizes come in the descriptor
    put32(h, zip64_ ? saturated : 0);
    put32(h, zip64_ ? saturated : 0);
    put16(h, e.name.size());
    put16(h, zip64_ ? 20 : 0);
    h += e.name;
    // Tag and length take 4 bytes and the two sizes 16, the 20 declared above. The field also
    // tells a zip reader that the descriptor's sizes are 8 bytes long.
    if (zip64_) {
      put16(h, 0x0001);
      put16(h, 16);
      put64(h, 0);
      put64(h, 0);
    }
    return h;
  }

  // Appends bytes from `offset` on, up to `length`, from the one part of the
  // archive `offset` falls in.
  bool read_piece(std::uint64_t offset, std::size_t length, std::string& out) {
    if (offset >= end_at_) return append(end_, offset - end_at_, length, out);
    if (offset >= central_at_) {
      // The directory holds every checksum, so a range that starts here first reads whatever part
      // of the files has not been summed yet.
      if (central_.empty() && !make_central()) return false;
      return append(central_, offset - central_at_, length, out);
    }
    // The last entry that starts at or before `offset`.
    const auto found = std::upper_bound(state_.begin(), state_.end(), offset,
                                        [](std::uint64_t at, const EntryState& s) { return at < s.header_at; });
    // The first entry starts at 0, and an archive without entries has end_at_ 0 and returned
    // above, so this cannot go below zero.
    const std::size_t i = static_cast<std::size_t>(found - state_.begin()) - 1;
    EntryState& s = state_[i];
    if (offset < s.data_at) return append(s.header, offset - s.header_at, length, out);
    // An empty file has data_at equal to descriptor_at, so it goes straight on to its descriptor
    // without being opened.
    if (offset < s.descriptor_at) return read_data(i, offset - s.data_at, length, out);
    if (!checksum_whole(i)) return false;
    return append(descriptor(i), offset - s.descriptor_at, length, out);
  }

  // string::append stops at the end of the part, so a longer request gives a short piece and
  // read() carries on with the next part.
  static bool append(const std::string& part, std::uint64_t from, std::size_t length, std::string& out) {
    out.append(part, static_cast<std::size_t>(from), length);
    return true;
  }

  bool open_entry(std::size_t i) {
    if (open_index_ == i && reader_) return true;
    reader_ = files_.open(entries_[i].key);
    open_index_ = i;
    // A file withdrawn or changed since the listing cannot be sent as listed.
    return reader_ && reader_->size() == entries_[i].size;
  }

  bool read_data(std::size_t i, std::uint64_t from, std::size_t length, std::string& out) {
    const std::uint64_t left = entries_[i].size - from;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
    if (!open_entry(i)) return false;
    std::string bytes;
    if (!reader_->read(from, count, bytes)) return false;
    EntryState& s = state_[i];
    // Only bytes that continue the summed prefix count. With 100 bytes summed, a read of 80 from
    // 60 skips 40 and moves the mark to 140; a repeated read, or one beyond a gap, changes
    // nothing.
    if (from <= s.crc_through && from + bytes.size() > s.crc_through) {
      const std::size_t skip = static_cast<std::size_t>(s.crc_through - from);
      s.crc = static_cast<std::uint32_t>(
          crc32_z(s.crc, reinterpret_cast<const Bytef*>(bytes.data()) + skip, bytes.size() - skip));
      s.crc_through = from + bytes.size();
    }
    out += bytes;
    return true;
  }

  // A reader that skipped part of an entry (a range request) gets the
  // checksum of what it skipped read now.
  bool checksum_whole(std::size_t i) {
    while (state_[i].crc_through < entries_[i].size) {
      std::string ignored;
      const std::uint64_t from = state_[i].crc_through;
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(1u << 20, entries_[i].size - from));
      if (!read_data(i, from, chunk, ignored) || state_[i].crc_through == from) return false;
    }
    return true;
  }

  std::string descriptor(std::size_t i) const {
    std::string d;
    put32(d, descriptor_signature);
    put32(d, state_[i].crc);
    if (zip64_) {
      put64(d, entries_[i].size);
      put64(d, entries_[i].size);
    } else {
      put32(d, entries_[i].size);
      put32(d, entries_[i].size);
    }
    return d;
  }

  bool make_central() {
    std::string c;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!checksum_whole(i)) return false;
      const ArchiveEntry& e = entries_[i];
      const auto [time, date] = dos_time(e.modified_ms);
      put32(c, central_signature);
      put16(c, (3 << 8) | (zip64_ ? 45 : 20));  // made on Unix
      put16(c, zip64_ ? 45 : 20);
      put16(c, entry_flags);
      put16(c, 0);
      put16(c, time);
      put16(c, date);
      put32(c, state_[i].crc);
      put32(c, zip64_ ? saturated : e.size);
      put32(c, zip64_ ? saturated : e.size);
      put16(c, e.name.size());
      put16(c, zip64_ ? 28 : 0);
      put16(c, 0);  // comment
      put16(c, 0);  // disk
      put16(c, 0);  // internal attributes
      // The upper half holds the Unix mode, a regular file with rw-r--r--. The 64-bit constant
      // keeps the shift from overflowing an int.
      put32(c, std::uint64_t{0100644} << 16);
      put32(c, zip64_ ? saturated : state_[i].header_at);
      c += e.name;
      // These 4 + 3 × 8 = 28 bytes must match what the constructor counted in central_size_, or
      // end_at_ and the archive's size would be wrong.
      if (zip64_) {
        put16(c, 0x0001);
        put16(c, 24);
        put64(c, e.size);
        put64(c, e.size);
        put64(c, state_[i].header_at);
      }
    }
    central_ = std::move(c);
    return true;
  }

  std::string end_records() const {
    std::string r;
    const std::uint64_t count = entries_.size();
    if (zip64_) {
      put32(r, zip64_end_signature);
      // The length of what follows this field: the 56-byte record less its first 12 bytes.
      put64(r, 44);
      put16(r, (3 << 8) | 45);
      put16(r, 45);
      put32(r, 0);
      put32(r, 0);
      put64(r, count);
      put64(r, count);
      put64(r, central_size_);
      put64(r, central_at_);
      put32(r, zip64_locator_signature);
      put32(r, 0);
      // The ZIP64 end record opens end_, so it sits exactly at end_at_.
      put64(r, end_at_);
      put32(r, 1);
    }
    put32(r, end_signature);
    put16(r, 0);
    put16(r, 0);
    put16(r, zip64_ ? 0xffff : count);
    put16(r, zip64_ ? 0xffff : count);
    put32(r, zip64_ ? saturated : central_size_);
    put32(r, zip64_ ? saturated : central_at_);
    put16(r, 0);
    return r;
  }

  CaptureFiles& files_;
  std::vector<ArchiveEntry> entries_;
  // Declared after entries_ because members are initialized in this order and the constructor
  // takes its length from entries_.
  std::vector<EntryState> state_;
  bool zip64_ = false;
  std::uint64_t central_at_ = 0;
  std::uint64_t central_size_ = 0;
  std::uint64_t end_at_ = 0;
  std::uint64_t size_ = 0;
  std::string central_;  // made once every checksum is known
  std::string end_;
  std::unique_ptr<FileReader> reader_;
  std::size_t open_index_ = 0;
};

}  // namespace

// The time is in UTC. The first eight characters of the id tell apart captures taken within the
// same second; a shorter id is used whole.
std::string archive_name(const Capture& capture) {
  const std::time_t seconds = static_cast<std::time_t>(capture.taken_at / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d-%H%M%S", &tm);
  const bool video = capture.kind == CaptureKind::Video;
  return std::string(video ? "recording-" : "screenshot-") + when + "-" + capture.id.substr(0, 8) +
         (video ? ".mp4" : ".png");
}

std::unique_ptr<FileReader> make_capture_archive(CaptureFiles& files, std::vector<ArchiveEntry> entries) {
  return std::make_unique<CaptureArchive>(files, std::move(entries));
}

}  // namespace zarn::server
