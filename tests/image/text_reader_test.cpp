// Reading text out of pictures that the test renders the way screens show
// text: small, on light and dark grounds, in a monospace font and in columns.
#include "image/text_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "image/reading_picture.h"
#include "image/text_languages.h"
#include "rendered_text.h"

namespace zarn::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TextPicture;

// Each object owns a folder of its own, so tests cannot see each other's files, and takes the
// folder and all its contents away when it goes out of scope.
class TempFolder {
 public:
  TempFolder() {
    // A writable array rather than a pointer to a literal, because mkdtemp replaces the six X's in
    // place.
    char name[] = "/tmp/zarn-text-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the whole run.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One engine for the whole suite: loading it is the slow part.
TextReader& shared_reader() {
  // Tests of loading and release make readers of their own, since the state of this one depends on
  // which tests ran before.
  static TextReader reader;
  return reader;
}

// Draws, prepares and reads a whole picture. A failed step is recorded as a test failure and gives
// an empty string; EXPECT is used because ASSERT needs a function that returns void.
std::string read_picture(const TextPicture& picture, const fs::path& folder) {
  const auto pixels = test::render_text(picture, folder);
  EXPECT_FALSE(pixels.empty()) << "ImageMagick did not draw the picture";
  if (pixels.empty()) return {};
  const platform::CropRect all{0, 0, static_cast<std::uint32_t>(picture.width),
                               static_cast<std::uint32_t>(picture.height)};
  auto text = shared_reader().read(prepare_for_reading(pixels, all.width, all));
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

const std::string paragraph =
    "The upload did not finish because the connection\n"
    "was closed by the server. Check your network and\n"
    "try again, or save the capture to a file instead.";
const std::string code =
    "for (const auto& entry : history) {\n"
    "  if (entry.id == wanted) return entry.url;\n"
    "}\n"
    "return std::nullopt;";

TEST(TextReader, ReadsScreenSizedTextWithFewErrors) {
  TempFolder folder;
  struct Case {
    const char* name;
    TextPicture picture;
    std::string expected;
  };
  // The paragraph and the code serve as both the drawn text and the expected one. The table is
  // drawn as two separate blocks at x 8 and 220 but expected row by row, so a reader that finished
  // one column before the next would fail.
  const std::vector<Case> cases{
      {"paragraph at 12 px, light ground", {.width = 420, .height = 70, .blocks = {{8, 8, paragraph}}}, paragraph},
      {"paragraph at 12 px, dark ground",
       {.width = 420, .height = 70, .ground = "#1f1f24", .ink = "#e8e8e8", .blocks = {{8, 8, paragraph}}},
       paragraph},
      {"monospace code",
       {.width = 400, .height = 80, .font = "DejaVu-Sans-Mono", .pixels = 13, .blocks = {{8, 8, code}}},
       code},
      {"two-column table",
       {.width = 360,
        .height = 90,
        .blocks = {{8, 8, "Name\nscreenshot.png\nrecording.mp4\nnotes.txt"}, {220, 8, "Size\n1.2 MB\n8.5 MB\n4 KB"}}},
       "Name Size\nscreenshot.png 1.2 MB\nrecording.mp4 8.5 MB\nnotes.txt 4 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string read = read_picture(c.picture, folder.path());
    EXPECT_LE(test::character_error_rate(c.expected, read), 0.02) << read;
  }
}

TEST(TextReader, AnAreaWithoutTextGivesNoText) {
  TempFolder folder;
  // An empty result alone could also mean that nothing was drawn; read_picture reports that case
  // as a failure itself.
  const std::string read = read_picture({.width = 300, .height = 120, .ground = "#3a6ea5"}, folder.path());
  EXPECT_EQ(read, "");
}

TEST(TextReader, SmallTextIsEnlargedAndLargeTextIsNot) {
  struct Case {
    int pixels;
    std::uint32_t scale;
  };
  TempFolder folder;
  // The scales bring the letters to similar heights: 11 px times 3 is 33, 14 times 2 is 28, and 36
  // stays as it is. Only the preparation runs here, not the engine.
  for (const Case c : {Case{11, 3}, Case{14, 2}, Case{36, 1}}) {
    SCOPED_TRACE(c.pixels);
    const TextPicture picture{.width = 500, .height = 5 * c.pixels, .pixels = c.pixels, .blocks = {{4, 4, paragraph}}};
    const auto pixels = test::render_text(picture, folder.path());
    ASSERT_FALSE(pixels.empty());
    const GreyPicture grey = prepare_for_reading(pixels, 500, {0, 0, 500, static_cast<std::uint32_t>(5 * c.pixels)});
    EXPECT_EQ(grey.scale, c.scale);
    EXPECT_EQ(grey.width, 500 * c.scale);
  }
}

TEST(TextReader, TheEngineIsLetGoAfterItsIdleTimeAndLoadedAgainWhenNeeded) {
  TextReader reader({.idle_release = 200ms});
  EXPECT_FALSE(reader.loaded());
  // One white byte for each pixel, 64 * 32 = 2048 in all. A read that finds no text still
  // succeeds, so a blank picture is enough to load the engine.
  const GreyPicture blank{64, 32, std::vector<std::uint8_t>(64 * 32, 255), 1};
  ASSERT_TRUE(reader.read(blank));
  EXPECT_TRUE(reader.loaded());
  EXPECT_EQ(reader.languages(), "eng");
  // No call asks for the release, so the test waits for it to happen by itself.
  EXPECT_TRUE(test::eventually([&] { return !reader.loaded(); }));
  ASSERT_TRUE(reader.read(blank));
  EXPECT_TRUE(reader.loaded());
}

TEST(TextReader, WithoutLanguageDataTheFailureNamesTheMissingData) {
  TempFolder empty;
  setenv("TESSDATA_PREFIX", empty.path().c_str(), 1);
  TextReader reader;
  auto read = reader.read(GreyPicture{8, 8, std::vector<std::uint8_t>(64, 255), 1});
  // The environment belongs to the whole process, so it is put back before the first ASSERT, which
  // could leave the test early.
  unsetenv("TESSDATA_PREFIX");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), no_text_data);
  EXPECT_FALSE(reader.loaded());
}

TEST(TextLanguages, TheLocalesLanguageIsReadBesideEnglishWhenItsDataIsInstalled) {
  TempFolder folder;
  // The content is no real language data: the choice of languages depends on which files exist,
  // not on what they hold.
  for (const char* name : {"deu", "eng"}) std::ofstream(folder.path() / (std::string(name) + ".traineddata")) << "x";
  struct Case {
    const char* locale;
    const char* languages;
  };
  for (const Case c : {Case{"de_DE.UTF-8", "deu+eng"}, Case{"de_AT", "deu+eng"}, Case{"fr_FR.UTF-8", "eng"},
                       Case{"en_GB.UTF-8", "eng"}, Case{"C", "eng"}, Case{"POSIX", "eng"}}) {
    EXPECT_EQ(languages_to_load(c.locale, folder.path()), c.languages) << c.locale;
  }
  // Must follow the loop, whose cases count on English. Without it German stands alone, and a
  // locale that names no language leaves nothing to load.
  fs::remove(folder.path() / "eng.traineddata");
  EXPECT_EQ(languages_to_load("de_DE.UTF-8", folder.path()), "deu");
  EXPECT_EQ(languages_to_load("C", folder.path()), "");
  // Chinese is told apart by region, not by language code alone.
  EXPECT_EQ(engine_language("zh_TW.UTF-8"), "chi_tra");
  EXPECT_EQ(engine_language("zh_CN.UTF-8"), "chi_sim");
}

TEST(TrimmedText, LinesKeepTheirPlaceAndLoseTrailingSpace) {
  // Blank lines at both ends go, with the form feed, while the one before " d" stays. The indent
  // of "  a" and the inner spaces are kept; the space after b and the tab after c are dropped.
  EXPECT_EQ(trimmed_text("\n\n  a  b \nc\t\n\n d\n\n\f"), "  a  b\nc\n\n d");
  EXPECT_EQ(trimmed_text(" \n \n"), "");
}

}  // namespace
}  // namespace zarn::image
