// The design on this computer: its limits, its files, and the commands without an account.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"
#include "image/png.h"
#include "temp_folder.h"
#include "unusual_files.h"
#include "watermark/base64.h"
#include "watermark/design_check.h"
#include "watermark/sync_marks.h"
#include "watermark/unicode_text.h"
#include "watermark/watermark_commands.h"
#include "watermark/watermark_files.h"

namespace zarn::watermark {
namespace {

namespace fs = std::filesystem;

// The refusal's text, or empty for a success.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

// A picture of one shade, with `shade` in all four bytes of each pixel. Rows are packed, so the
// stride is width * 4. Different sizes or shades give files that a test can tell apart; value()
// throws if the encoding fails.
std::vector<std::uint8_t> stamp_png(std::uint32_t width, std::uint32_t height, std::uint8_t shade = 0xFF) {
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4, shade);
  return image::encode_png_bgrx(bgrx.data(), width * 4, width, height).value();
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

using Stamp = std::optional<std::vector<std::uint8_t>>;

// Keeps "no stamp" apart from "a stamp of no bytes": the first stays empty, the second becomes a
// span of length 0. The span points into `stamp`, which must outlive it.
std::optional<std::span<const std::uint8_t>> view_of(const Stamp& stamp) {
  if (!stamp) return std::nullopt;
  return std::span<const std::uint8_t>(*stamp);
}

TEST(DesignLimits, TheFirstBrokenLimitIsReportedAndNothingIsStored) {
  const std::string png_logo = "data:image/png;base64,iVBORw0KGgo=";
  const std::string gif_logo = "data:image/gif;base64,R0lGODlh";
  // "data:image/png;" has 15 characters, so the whole is exactly 3145728 long; the case with one
  // more "A" is the first length refused.
  const std::string longest_logo = "data:image/png;" + std::string(3145728 - 15, 'A');
  const Stamp good = stamp_png(40, 20);
  const Stamp garbage = std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  Stamp without_width = *good;
  // In a PNG the width is in bytes 16 to 19, after the signature (8 bytes) and the header chunk's
  // length and type (4 each). The rest of the file stays as encoded.
  std::fill(without_width->begin() + 16, without_width->begin() + 20, std::uint8_t{0});
  Stamp oversized = stamp_png(40, 20);
  // Zeros are added after the end of a good picture, so only the size differs: 4194304 bytes are
  // accepted and one more is refused.
  oversized->resize(4194305, 0);
  Stamp largest = stamp_png(40, 20);
  largest->resize(4194304, 0);

  // An empty `refusal` means that the design must be stored and read back unchanged.
  struct Case {
    const char* name;
    Design design;
    Stamp stamp;
    std::optional<std::string> refusal;
  };
  // Text is counted in characters, not bytes: the first case has 40 x 4 + 40 = 200 bytes but 80
  // characters. Cases that break two limits fix the order of the checks: the text before the logo,
  // the logo before the stamp.
  const Case cases[] = {
      {"80 characters, half outside the BMP",
       {repeat("\xF0\x9F\x98\x80", 40) + std::string(40, 'a'), std::nullopt},
       std::nullopt,
       std::nullopt},
      {"81 two-byte characters",
       {repeat("\xC3\xA9", 81), std::nullopt},
       std::nullopt,
       "The watermark text can be at most 80 characters."},
      {"81 characters before a GIF logo",
       {std::string(81, 'x'), gif_logo},
       std::nullopt,
       "The watermark text can be at most 80 characters."},
      {"a PNG logo", {"Zarn", png_logo}, std::nullopt, std::nullopt},
      {"a JPEG logo", {"", "data:image/jpeg;base64,/9j/"}, std::nullopt, std::nullopt},
      {"a logo of 3145728 characters", {"", longest_logo}, std::nullopt, std::nullopt},
      {"a logo of 3145729 characters",
       {"", longest_logo + "A"},
       std::nullopt,
       "That logo file is too large. Please use one under 2 MB."},
      {"a GIF logo", {"", gif_logo}, std::nullopt, "The logo must be a PNG or JPEG picture."},
      {"a logo of 14 characters", {"", "data:image/png"}, std::nullopt, "The logo must be a PNG or JPEG picture."},
      {"a GIF logo before a broken stamp", {"", gif_logo}, garbage, "The logo must be a PNG or JPEG picture."},
      {"a stamp", {"Zarn", std::nullopt}, good, std::nullopt},
      {"a stamp of 4194304 bytes", {"Zarn", std::nullopt}, largest, std::nullopt},
      {"a stamp of 4194305 bytes", {"Zarn", std::nullopt}, oversized, "The watermark is too large."},
      {"a stamp that is no PNG: the decoder's text", {"Zarn", std::nullopt}, garbage, "This is not a PNG picture."},
      {"a stamp of no bytes", {"Zarn", std::nullopt}, std::vector<std::uint8_t>{}, "The watermark is empty."},
      {"a stamp whose head claims no width", {"Zarn", std::nullopt}, without_width, "The watermark is empty."},
  };
  for (const auto& c : cases) {
    // A new folder for each case; otherwise files stored by an accepted case would make the next
    // refusal look like a partial save.
    TempFolder folder;
    const auto saved = save_design(folder.path(), c.design, view_of(c.stamp));
    if (c.refusal) {
      EXPECT_EQ(error_of(saved), *c.refusal) << c.name;
      // Neither file may exist, even where only the stamp is at fault, so all checks have to come
      // before the first write.
      EXPECT_FALSE(fs::exists(folder.path() / "watermark.json")) << c.name;
      EXPECT_FALSE(fs::exists(folder.path() / "watermark.png")) << c.name;
    } else {
      EXPECT_TRUE(saved.has_value()) << c.name << ": " << error_of(saved);
      EXPECT_EQ(load_design(folder.path()), c.design) << c.name;
      const auto stamp = read_stamp(folder.path());
      // Both sides are brought to Stamp, so that a missing file compares equal to a case without a
      // stamp.
      EXPECT_EQ(stamp ? Stamp(*stamp) : Stamp(), c.stamp) << c.name;
    }
  }
}

TEST(DesignFiles, TheDesignIsCompactJsonAndAMissingStampRemovesTheOldOne) {
  TempFolder folder;
  const auto stamp = stamp_png(30, 12);
  ASSERT_TRUE(save_design(folder.path(), {"Zarn \"Ltd\"", "data:image/png;base64,AA=="}, stamp).has_value());
  EXPECT_EQ(read_file(folder.path() / "watermark.json"),
            R"({"text":"Zarn \"Ltd\"","logo":"data:image/png;base64,AA=="})");
  EXPECT_EQ(read_stamp(folder.path()).value(), stamp);

  // Saving without a stamp has to delete the file of the save before; otherwise the old picture
  // would stay beside the new text.
  ASSERT_TRUE(save_design(folder.path(), {"", std::nullopt}, std::nullopt).has_value());
  EXPECT_EQ(read_file(folder.path() / "watermark.json"), R"({"text":"","logo":null})");
  EXPECT_FALSE(fs::exists(folder.path() / "watermark.png"));
  // Now there is no stamp file to delete, and that must not count as a failure.
  EXPECT_TRUE(save_design(folder.path(), {"", std::nullopt}, std::nullopt).has_value()) << "no stamp to remove";
}

TEST(DesignFiles, ReadingSkipsOtherKeysAndTakesAnythingMalformedAsEmpty) {
  const std::pair<const char*, Design> cases[] = {
      {R"({"extra":[1,2],"logo":"data:image/png;x","text":"Hi"})", {"Hi", "data:image/png;x"}},
      {R"({"logo":null})", {"", std::nullopt}},
      {R"({"text":"only"})", {"only", std::nullopt}},
      {R"({"text":5})", {"", std::nullopt}},
      {R"(["text"])", {"", std::nullopt}},
      {R"({"text":"cut)", {"", std::nullopt}},
      {"", {"", std::nullopt}},
  };
  // Malformed text gives no error, only the empty design, so a cut-off file and one holding an
  // empty design read alike.
  for (const auto& [text, design] : cases) EXPECT_EQ(read_design(text), design) << text;
}

TEST(DesignText, WhiteSpaceOfEveryKindIsTrimmedFromBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Zarn  ", "Zarn"},
      {"\t\n Zarn Ltd \r", "Zarn Ltd"},
      {"\xC2\xA0\xE3\x80\x80Zarn\xE2\x80\xA8\xC2\x85", "Zarn"},  // no-break, ideographic, line separator, NEL
      {"\xE2\x80\x8BZarn", "\xE2\x80\x8BZarn"},                  // a zero-width space is not white space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [typed, trimmed] : cases) EXPECT_EQ(trim_white_space(typed), trimmed) << typed;
  // One character each of 1, 2, 3 and 4 bytes: 10 bytes, 4 characters.
  EXPECT_EQ(scalar_count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

TEST(StampTransfer, StandardBase64WithPaddingRoundTripsAndAnythingElseIsRefused) {
  // The first four cases cover each padding length, and the bytes FB FF bring in both "+" and "/".
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"}, {{0xFB, 0xFF}, "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
  // In turn: padding missing, padding one short, a single character before the padding, a foreign
  // character, the URL alphabet's form of "+/8=", data after the padding, and a space inside.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "-_8=", "Zg==Zg==", "Zm 9v"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

// The watermark commands on an App made from empty Store, Services and Config values, so that no
// account is signed in. Commands run through the table by name, with their files in a folder of
// the test's own.
class SignedOutCommands : public ::testing::Test {
 protected:
  SignedOutCommands() : app(Store{}, Services{}, Config{}) {
    // The commands get the folder through a callback that reads the fixture's member. `folder` is
    // declared before `app` and `table`, so it is destroyed after both.
    register_watermark_commands(table, app, [this] { return std::expected<fs::path, std::string>(folder.path()); });
  }
  // Without arguments a command gets an empty JSON object, not null.
  CommandResult call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return table.call(name, CommandInput{std::move(args)});
  }
  TempFolder folder;
  App app;
  CommandTable table;
};

TEST_F(SignedOutCommands, TheStampIsRefusedUntilAWatermarkIsSetUp) {
  EXPECT_EQ(error_of(call("watermark_stamp")), "No watermark has been set up yet.");
  // Looks only at how the command is registered; nothing runs here.
  EXPECT_EQ(table.find("watermark_stamp")->thread, CommandThread::Worker);
}

TEST_F(SignedOutCommands, ASaveIsKeptHereTrimmedWithoutTheMatchedMarker) {
  const auto stamp = stamp_png(12, 10);
  // The stamp travels inside the JSON arguments as base64, while the text still has its outer
  // white space.
  const auto saved =
      call("set_watermark", {{"text", "  Zarn Ltd \t"}, {"logo", nullptr}, {"stamp", base64_encode(stamp)}});
  ASSERT_TRUE(saved.has_value()) << error_of(saved);
  // A successful save answers with JSON null; std::get would throw if the result held bytes
  // instead.
  EXPECT_EQ(std::get<JsonValue>(*saved), JsonValue(nullptr));
  EXPECT_EQ(read_file(folder.path() / "watermark.json"), R"({"text":"Zarn Ltd","logo":null})");
  EXPECT_FALSE(fs::exists(folder.path() / "watermark.matched"));

  const auto design = call("get_watermark");
  ASSERT_TRUE(design.has_value());
  // Compared as text, which also fixes the order of the keys, "text" before "logo".
  EXPECT_EQ(std::get<JsonValue>(*design).dump(), R"({"text":"Zarn Ltd","logo":null})");
  const auto bytes = call("watermark_stamp");
  ASSERT_TRUE(bytes.has_value());
  // The stamp comes back as raw bytes, not as the base64 it was sent in.
  EXPECT_EQ(std::get<Bytes>(*bytes).data, stamp);
}

TEST_F(SignedOutCommands, AStampThatIsNotBase64IsRefusedBeforeAnythingIsStored) {
  // The text and logo are fine here, so only the failed decoding can stop the save; the space and
  // the "!" are outside the alphabet.
  const auto saved = call("set_watermark", {{"text", "Zarn"}, {"logo", nullptr}, {"stamp", "not base64!"}});
  EXPECT_EQ(error_of(saved), "The watermark did not arrive properly.");
  EXPECT_FALSE(fs::exists(folder.path() / "watermark.json"));
  // The other way round: no stamp to decode, but a text one character too long.
  const auto refused = call("set_watermark", {{"text", std::string(81, 'a')}, {"logo", nullptr}, {"stamp", nullptr}});
  EXPECT_EQ(error_of(refused), "The watermark text can be at most 80 characters.");
  EXPECT_FALSE(fs::exists(folder.path() / "watermark.json"));
}

// Anything but a regular file within its limit, in the place of any watermark
// file, reads as no file: at once, and without reading it.
TEST_F(SignedOutCommands, WhatIsNoRegularFileWithinTheLimitReadsAsNoFile) {
  // Turns a result into one string, since the child run below takes a function that returns text.
  // An error gives its message, JSON its dump, and a stamp just "bytes", which no case expects.
  const auto answer_of = [](const CommandResult& result) -> std::string {
    if (!result) return result.error();
    const auto* value = std::get_if<JsonValue>(&*result);
    return value != nullptr ? value->dump() : "bytes";
  };
  struct DataFile {
    const char* name;
    std::size_t limit;
    std::function<std::string()> read;
    std::string answer;
  };
  const DataFile files[] = {
      {"watermark.json", max_design_file_bytes, [&] { return answer_of(call("get_watermark")); },
       R"({"text":"","logo":null})"},
      {"watermark.png", max_stamp_file_bytes, [&] { return answer_of(call("watermark_stamp")); },
       "No watermark has been set up yet."},
      {"watermark.agreed", max_agreement_file_bytes,
       [&] { return read_agreement(folder.path()) ? "an agreement" : "none"; }, "none"},
  };
  // Leaves room for what the child reads apart from the file itself, so the count need not be
  // zero.
  constexpr std::uint64_t bytes_beside_the_file = 4096;
  for (const DataFile& file : files) {
    for (const UnusualFile kind : every_unusual_file) {
      const auto path = folder.path() / file.name;
      ASSERT_TRUE(make_unusual_file(kind, path, file.limit)) << file.name << " as " << name_of(kind);
      // Opening or reading something that is no regular file can block for ever. In a child with
      // five seconds to finish, that becomes a failure of one case instead of a hang of the whole
      // test.
      const auto run = run_in_child(file.read, std::chrono::seconds(5));
      std::error_code ignored;
      // Removed before the result is looked at, so that the path is free for the next kind even
      // when this one timed out.
      fs::remove(path, ignored);
      if (!run) {
        ADD_FAILURE() << file.name << " as " << name_of(kind) << ": the read did not end in time";
        // There is no answer to compare, but the remaining kinds and files are still tried.
        continue;
      }
      EXPECT_EQ(run->answer, file.answer) << file.name << " as " << name_of(kind);
      EXPECT_LT(run->bytes_read, bytes_beside_the_file) << file.name << " as " << name_of(kind);
    }
  }
}

// A child saves two designs in turn until it is killed; whenever that
// happens, each file holds one of the two whole versions.
TEST(DesignFiles, AKillInTheMiddleOfSavesNeverLeavesATruncatedFile) {
  // One folder for all rounds, so later children save over whatever the killed ones left behind.
  TempFolder folder;
  // Long logos, both under the limit, give each save a good deal to write. The two designs differ
  // in length and content, so a cut or mixed file equals neither.
  const Design designs[] = {{"first", "data:image/png;" + std::string(600000, 'a')},
                            {"second", "data:image/jpeg;" + std::string(900000, 'b')}};
  const std::vector<std::uint8_t> stamps[] = {stamp_png(400, 124, 0x11), stamp_png(700, 124, 0x22)};
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // The child never leaves this loop, so it cannot run on into the parent's checks; only the
      // kill ends it.
      for (std::size_t n = 0;; ++n) {
        (void)save_design(folder.path(), designs[n % 2], stamps[n % 2]);
        // Reports once, after round + 1 complete saves: in round 0 after the first, in round 3
        // after the fourth. Both files therefore exist before the kill, which then falls at some
        // point in the saves that follow.
        if (n == static_cast<std::size_t>(round)) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char seen = 0;
    // Waits for the child's report. The parent has closed its own writing end, so if the child
    // dies early the read returns 0 and the assertion fails instead of waiting for ever.
    ASSERT_EQ(::read(ready[0], &seen, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // Read only after waitpid has returned, when the child can no longer change the files.
    const std::string json = read_file(folder.path() / "watermark.json");
    const std::string png = read_file(folder.path() / "watermark.png");
    // Each file is judged by itself: the kill can fall between the two writes, so the JSON of one
    // design may stand beside the stamp of the other.
    EXPECT_TRUE(json == design_json(designs[0]) || json == design_json(designs[1])) << "round " << round;
    const std::vector<std::uint8_t> png_bytes(png.begin(), png.end());
    EXPECT_TRUE(png_bytes == stamps[0] || png_bytes == stamps[1]) << "round " << round;
  }
}

}  // namespace
}  // namespace zarn::watermark
