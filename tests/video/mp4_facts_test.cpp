/*
 * Builds small MP4 files byte by byte and checks what read_mp4_facts and find_box make of them.
 * The helpers nest: put writes numbers, the box functions wrap a payload in a header, and mvhd,
 * tkhd and track build the boxes that hold duration and size. Sound files must give exact facts,
 * while damaged or incomplete ones must give nothing. No file on disk is involved.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video/mp4_boxes.h"
#include "video/mp4_facts.h"

namespace {

using zarn::video::find_box;
using zarn::video::Mp4Facts;
using zarn::video::read_mp4_facts;
using Bytes = std::vector<std::uint8_t>;

// Writes the lowest `width` bytes of value with the highest byte first, the byte order of MP4:
// put(out, 1000, 4) appends 0, 0, 3, 232.
void put(Bytes& out, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void put_type(Bytes& out, const std::string& type) { out.insert(out.end(), type.begin(), type.end()); }

// A box with the usual 32-bit size.
Bytes box(const std::string& type, const Bytes& payload) {
  Bytes out;
  // The size of a box counts its own header: 4 bytes of size and 4 of type.
  put(out, payload.size() + 8, 4);
  put_type(out, type);
  return join({out, payload});
}

// Size 1: the real size follows as 64 bits.
Bytes large_box(const std::string& type, const Bytes& payload) {
  Bytes out;
  put(out, 1, 4);
  put_type(out, type);
  // Here the header takes 16 bytes, as the 8 bytes of the long size count too.
  put(out, payload.size() + 16, 8);
  return join({out, payload});
}

// Size 0: the box runs to the end of what holds it.
Bytes open_box(const std::string& type, const Bytes& payload) {
  Bytes out;
  put(out, 0, 4);
  put_type(out, type);
  return join({out, payload});
}

// A box header claiming `size` bytes, with only the header present.
Bytes box_header(const std::string& type, std::uint32_t size) {
  // With a size larger than what follows, the box reaches beyond its range; with a size below 8 it
  // could not even hold its header. Both must end the walk.
  Bytes out;
  put(out, size, 4);
  put_type(out, type);
  return out;
}

Bytes mvhd_v0(std::uint32_t timescale, std::uint32_t duration) {
  // One byte of version and three of flags. The time scale then sits at offset 12 and the duration
  // at 16, so 20 bytes are the least that can be read and the case of 19 must fail.
  Bytes p = {0, 0, 0, 0};
  put(p, 0, 4);  // created
  put(p, 0, 4);  // modified
  put(p, timescale, 4);
  put(p, duration, 4);
  p.resize(100, 0);  // rate, volume, matrix, next track: not read
  return box("mvhd", p);
}

Bytes mvhd_v1(std::uint32_t timescale, std::uint64_t duration) {
  Bytes p = {1, 0, 0, 0};
  // Version 1 widens both dates and the duration to 8 bytes. This moves the time scale to offset
  // 20 and the duration to 24, so at least 32 bytes are needed and 31 must fail.
  put(p, 0, 8);
  put(p, 0, 8);
  put(p, timescale, 4);
  put(p, duration, 8);
  p.resize(112, 0);
  return box("mvhd", p);
}

// width and height are 16.16 fixed-point, as tkhd keeps them.
Bytes tkhd(std::uint32_t width_fixed, std::uint32_t height_fixed) {
  // The size fills the last 8 of the 84 bytes. The upper 16 bits are whole pixels, so 0x01408000
  // is 320.5 and is read as 320.
  Bytes p(76, 0);
  put(p, width_fixed, 4);
  put(p, height_fixed, 4);
  return box("tkhd", p);
}

Bytes track(std::uint32_t width, std::uint32_t height) {
  // The shift turns whole pixels into 16.16 and leaves room for values up to 65535. A width and
  // height of 0 stand for a track without a picture, such as sound.
  return box("trak", join({tkhd(width << 16, height << 16), box("mdia", Bytes(24, 0))}));
}

const Bytes ftyp = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});

// An expected value of nullopt means that the reader must report no facts at all, not facts filled
// with zeros.
struct FactsCase {
  const char* name;
  Bytes file;
  std::optional<Mp4Facts> expected;
};

std::vector<FactsCase> facts_cases() {
  // Durations are expected in milliseconds, duration * 1000 / time scale, rounded down: 104 * 1000
  // / 15 gives 6933. The multiplication can exceed 64 bits, and a result that does not fit becomes
  // the largest 64-bit value. 18446744073709551 at scale 1000 still comes out exactly, although
  // its product with 1000 is only 615 below that limit.
  return {
      {"version 0 mvhd", join({ftyp, box("moov", join({mvhd_v0(1000, 7000), track(320, 240)}))}),
       Mp4Facts{7000, 320, 240}},
      {"version 1 mvhd reads the 64-bit duration",
       join({ftyp, box("moov", join({mvhd_v1(1000, 0x100000000ULL), track(1920, 1080)}))}),
       Mp4Facts{4294967296ULL, 1920, 1080}},
      {"version 1 mvhd at another time scale",
       join({ftyp, box("moov", join({mvhd_v1(90000, 630000), track(1280, 720)}))}), Mp4Facts{7000, 1280, 720}},
      {"milliseconds are rounded down", join({box("moov", join({mvhd_v0(15, 104), track(16, 16)}))}),
       Mp4Facts{6933, 16, 16}},
      {"a sound track first: the size comes from the first track that has one",
       join({ftyp, box("moov", join({mvhd_v0(1000, 7000), track(0, 0), track(640, 360), track(320, 240)}))}),
       Mp4Facts{7000, 640, 360}},
      {"a track with a width but no height is passed over",
       join({box("moov", join({mvhd_v0(1000, 7000), track(300, 0), track(300, 200)}))}), Mp4Facts{7000, 300, 200}},
      {"only the integer part of a fixed-point size counts",
       join({box("moov", join({mvhd_v0(1000, 7000), box("trak", tkhd(0x01408000, 0x00F0C000))}))}),
       Mp4Facts{7000, 320, 240}},
      {"a tkhd shorter than 8 bytes is passed over",
       join({box("moov", join({mvhd_v0(1000, 7000), box("trak", box("tkhd", Bytes(7, 0xff))), track(48, 32)}))}),
       Mp4Facts{7000, 48, 32}},
      {"moov of size 0 runs to the end of the file",
       join({ftyp, box("mdat", Bytes(40, 7)), open_box("moov", join({mvhd_v0(600, 4200), track(300, 200)}))}),
       Mp4Facts{7000, 300, 200}},
      {"64-bit sizes for mdat and moov",
       join({ftyp, large_box("mdat", Bytes(33, 1)), large_box("moov", join({mvhd_v0(1000, 7000), track(16, 18)}))}),
       Mp4Facts{7000, 16, 18}},
      {"a box reaching beyond the file hides what follows it",
       join({ftyp, box_header("free", 1000), box("moov", join({mvhd_v0(1000, 7000), track(320, 240)}))}),
       std::nullopt},
      {"a box smaller than its own header ends the walk",
       join({ftyp, box_header("free", 4), box("moov", join({mvhd_v0(1000, 7000), track(320, 240)}))}),
       std::nullopt},
      {"a 64-bit size cut short ends the walk", join({ftyp, Bytes{0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0}}),
       std::nullopt},
      {"a duration beyond 64 bits of milliseconds saturates",
       join({box("moov", join({mvhd_v1(1, 0x7fffffffffffffffULL), track(320, 240)}))}),
       Mp4Facts{18446744073709551615ULL, 320, 240}},
      {"the largest duration that does not saturate",
       join({box("moov", join({mvhd_v1(1000, 18446744073709551ULL), track(320, 240)}))}),
       Mp4Facts{18446744073709551ULL, 320, 240}},
      {"time scale 0", join({box("moov", join({mvhd_v0(0, 7000), track(320, 240)}))}), std::nullopt},
      {"version 0 mvhd of 19 bytes", join({box("moov", join({box("mvhd", Bytes(19, 0)), track(320, 240)}))}),
       std::nullopt},
      {"version 1 mvhd of 31 bytes",
       join({box("moov", join({box("mvhd", join({Bytes{1}, Bytes(30, 0)})), track(320, 240)}))}), std::nullopt},
      {"empty mvhd", join({box("moov", join({box("mvhd", {}), track(320, 240)}))}), std::nullopt},
      {"no mvhd", join({box("moov", track(320, 240))}), std::nullopt},
      {"no track with a size", join({box("moov", join({mvhd_v0(1000, 7000), track(0, 0)}))}), std::nullopt},
      {"no moov", join({ftyp, box("mdat", Bytes(16, 0))}), std::nullopt},
      {"an mvhd outside moov does not count", join({mvhd_v0(1000, 7000), box("moov", track(320, 240))}),
       std::nullopt},
      {"nothing at all", {}, std::nullopt},
  };
}

TEST(Mp4Facts, ReadsDurationAndSizeFromCraftedFiles) {
  for (const FactsCase& c : facts_cases()) {
    SCOPED_TRACE(c.name);
    const auto facts = read_mp4_facts(c.file);
    // Has to be an ASSERT, since both optionals are dereferenced below once the expected one has a
    // value.
    ASSERT_EQ(facts.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*facts, *c.expected);
    }
  }
}

// Returns "none" when no box is found, which keeps a missing box apart from one with an empty
// payload, which gives "".
std::string found_payload(const Bytes& range, const char* type) {
  const auto payload = find_box(range, type);
  if (!payload) return "none";
  return std::string(payload->begin(), payload->end());
}

TEST(Mp4Boxes, FindsThePayloadOfTheFirstBoxOfAType) {
  const Bytes a = box("aaaa", {'1'});
  const Bytes b = box("bbbb", {'2', '2'});
  const Bytes b2 = box("bbbb", {'3'});
  // To get past a box the walk must use its real size: the "long" box takes 16 + 2 = 18 bytes, and
  // only a step of 18 lands on the "bbbb" behind it. A box that claims too much hides what follows
  // but not what came before.
  const struct {
    const char* name;
    Bytes range;
    const char* type;
    std::string expected;
  } cases[] = {
      {"first of two", join({a, b, b2}), "bbbb", "22"},
      {"missing", join({a, b}), "cccc", "none"},
      {"size 0 reaches the end", join({a, open_box("zero", {'x', 'y', 'z'})}), "zero", "xyz"},
      {"size 0 swallows what looks like a box after it", join({open_box("zero", {}), b}), "bbbb", "none"},
      {"64-bit size", join({large_box("long", {'4', '4'}), b2}), "bbbb", "3"},
      {"beyond the range: nothing after it", join({a, box_header("huge", 200), b}), "bbbb", "none"},
      {"beyond the range: what came before stays", join({a, box_header("huge", 200), b}), "aaaa", "1"},
      {"empty payload", join({box("none", {}), a}), "none", ""},
      {"fewer than 8 bytes left", join({a, Bytes{0, 0, 0, 8, 'b', 'b', 'b'}}), "bbbb", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found_payload(c.range, c.type), c.expected);
  }
}

}  // namespace
