/*
 * Checks the store functions against real files in temporary folders: the text save_store writes,
 * what load_store accepts or turns into defaults, how the entry list is bounded, and what happens
 * with links, missing permissions, unusual files and kills. A typical test fills a Store in memory
 * through add_entry, saves it, loads it back from the same path and compares. Rejection tests
 * write their text by hand instead. Work that may block, must lose its privileges or is to be
 * killed runs in a child process, and the parent judges it by exit status, returned text or the
 * file left on disk. One test pins the literal layout, so others can use store_text as their
 * reference.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "child_run.h"
#include "core/store.h"
#include "temp_folder.h"
#include "unusual_files.h"

using namespace zarn;

namespace {

// Builds a store with two entries and touches no file; the caller saves it. New entries go to the
// front, so the list reads id 2, then id 1. The shortcut and open_after values differ from the
// defaults, so a load that fell back to the defaults would be noticed.
Store sample_store(const std::filesystem::path& path) {
  Store store;
  store.path = path;
  store.open_after = false;
  store.full_shortcut = "Control+F7";
  add_entry(store, "r1", "https://z.example/a", "https://z.example/a.png", 640, 480, 1700000000000,
            zarn::CaptureMedia::Picture);
  // Id 1 is what the first add_entry on a fresh store hands out, so this call depends on the
  // picture being added first.
  set_local_file(store, 1, "/home/u/Pictures/Screen ZARN/a.png");
  add_entry(store, "r\"2\\\x01\u00e9", "https://z.example/b", "https://z.example/b.png", 1, 2, 3,
            zarn::CaptureMedia::Video);
  return store;
}

}  // namespace

// Compares whole texts, so key order, two-space indentation, null for an unset shortcut and the
// missing final newline are all part of the format. A field added to the store or to an entry
// changes both expected texts.
TEST(StateFile, WritesTheExactPrettyForm) {
  TempFolder folder;
  Store store = sample_store(folder.path() / "state.json");
  const std::string expected =
      "{\n"
      "  \"open_after\": false,\n"
      "  \"area_shortcut\": null,\n"
      "  \"full_shortcut\": \"Control+F7\",\n"
      "  \"video_shortcut\": null,\n"
      "  \"annotate_shortcut\": null,\n"
      "  \"history\": [\n"
      "    {\n"
      "      \"id\": 2,\n"
      "      \"remote_id\": \"r\\\"2\\\\\\u0001\u00e9\",\n"
      "      \"url\": \"https://z.example/b\",\n"
      "      \"image_url\": \"https://z.example/b.png\",\n"
      "      \"width\": 1,\n"
      "      \"height\": 2,\n"
      "      \"taken_at\": 3,\n"
      "      \"video\": true,\n"
      "      \"local_file\": \"\",\n"
      "      \"waiting\": false,\n"
      "      \"account\": \"\"\n"
      "    },\n"
      "    {\n"
      "      \"id\": 1,\n"
      "      \"remote_id\": \"r1\",\n"
      "      \"url\": \"https://z.example/a\",\n"
      "      \"image_url\": \"https://z.example/a.png\",\n"
      "      \"width\": 640,\n"
      "      \"height\": 480,\n"
      "      \"taken_at\": 1700000000000,\n"
      "      \"video\": false,\n"
      "      \"local_file\": \"/home/u/Pictures/Screen ZARN/a.png\",\n"
      "      \"waiting\": false,\n"
      "      \"account\": \"\"\n"
      "    }\n"
      "  ],\n"
      "  \"next_id\": 2,\n"
      "  \"keep_copy\": true\n"
      "}";
  ASSERT_TRUE(save_store(store));
  EXPECT_EQ(read_file(store.path), expected);

  // An untouched store pins the defaults as written: open_after and keep_copy true, next_id 0, and
  // an empty history as [] on one line instead of an opened and closed block.
  Store empty;
  empty.path = folder.path() / "empty.json";
  ASSERT_TRUE(save_store(empty));
  EXPECT_EQ(read_file(empty.path),
            "{\n  \"open_after\": true,\n  \"area_shortcut\": null,\n  \"full_shortcut\": null,\n"
            "  \"video_shortcut\": null,\n  \"annotate_shortcut\": null,\n  \"history\": [],\n  \"next_id\": 0,\n"
            "  \"keep_copy\": true\n}");
}

// Neither "new" nor "deeper" exists beforehand, so save_store has to create more than one level of
// folders. The loaded store is compared field by field with the one in memory.
TEST(StateFile, RoundTripsAndCreatesTheFolderOnFirstSave) {
  TempFolder folder;
  Store store = sample_store(folder.path() / "new" / "deeper" / "state.json");
  ASSERT_TRUE(save_store(store));
  Store loaded = load_store(store.path);
  EXPECT_EQ(loaded.open_after, store.open_after);
  EXPECT_EQ(loaded.full_shortcut, store.full_shortcut);
  EXPECT_EQ(loaded.area_shortcut, std::nullopt);
  EXPECT_EQ(loaded.history, store.history);
  // next_id holds the last identifier handed out, not the one to come: two entries were added, so
  // it is 2 and the next entry would get 3.
  EXPECT_EQ(loaded.next_id, 2u);
  EXPECT_EQ(loaded.path, store.path);
}

// What a file loads as: a file that is not valid loads as the defaults.
struct Loaded {
  // These defaults must equal those of Store, because the rejected files are compared with a plain
  // Loaded. keep_copy is not among the fields, so a change to its loading has to be covered by
  // other tests.
  bool open_after = true;
  std::optional<std::string> area_shortcut;
  std::optional<std::string> full_shortcut;
  std::optional<std::string> video_shortcut;
  std::optional<std::string> annotate_shortcut;
  std::vector<Entry> history;
  std::uint64_t next_id = 0;
};

struct ReadCase {
  const char* name;
  // A C string ends at its first NUL, so a text that contains one cannot be put here; HostileCase
  // uses std::string for that.
  const char* text;
  Loaded loaded;
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// ReadCase. Without it a failure would print the parameter as raw bytes instead of the case's
// name.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class StateFileReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StateFileReading, LoadsTheValuesOfAValidFileAndTheDefaultsOtherwise) {
  TempFolder folder;
  auto path = folder.path() / "state.json";
  write_file(path, GetParam().text);
  Store loaded = load_store(path);
  const Loaded& want = GetParam().loaded;
  // The path is kept even when the content is rejected, so a later save goes to the same file
  // instead of nowhere.
  EXPECT_EQ(loaded.path, path);
  EXPECT_EQ(loaded.open_after, want.open_after);
  EXPECT_EQ(loaded.area_shortcut, want.area_shortcut);
  EXPECT_EQ(loaded.full_shortcut, want.full_shortcut);
  EXPECT_EQ(loaded.video_shortcut, want.video_shortcut);
  EXPECT_EQ(loaded.annotate_shortcut, want.annotate_shortcut);
  EXPECT_EQ(loaded.history, want.history);
  EXPECT_EQ(loaded.next_id, want.next_id);
  EXPECT_EQ(read_file(path), GetParam().text) << "reading never changes the file";
}

const Loaded defaults{};
// The values follow the member order: id, remote_id, url, image_url, width, height, taken_at,
// video. Members left out keep their defaults, which is also what a file without those keys must
// load as.
const Entry picture_entry{1, "r", "u", "i", 1, 2, 3, false};
const Entry video_entry{1, "r", "u", "i", 1, 2, 3, true};

// Many rejected texts start with a valid "open_after": false. The default is true, so a loader
// that kept what it read before the error would fail the comparison: a file counts whole or not at
// all. A key given twice is rejected even if both values agree. Arrays are read by position, and
// trailing fields such as video or keep_copy may be absent, but two values are too few for a
// store. The numbers sit just past their range: 4294967296 is 2^32 for a width, and
// 18446744073709551616 is 2^64 for next_id.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateFileReading,
    ::testing::Values(
        ReadCase{"only_open_after", R"({"open_after": false})", Loaded{.open_after = false}},
        ReadCase{"keys_in_any_order_unknown_ignored",
                 R"({"next_id": 4, "extra": [1,{}], "open_after": false, "full_shortcut": "Control+F7"})",
                 Loaded{.open_after = false, .full_shortcut = "Control+F7", .next_id = 4}},
        ReadCase{"leading_and_trailing_white_space", " \t\r\n{\"open_after\": false} \n\t",
                 Loaded{.open_after = false}},
        ReadCase{
            "entry_without_video",
            "{\"history\": ["
            "{\"id\":1,\"remote_id\":\"r\",\"url\":\"u\",\"image_url\":\"i\",\"width\":1,\"height\":2,\"taken_at\":3}"
            "], \"next_id\": 1}",
            Loaded{.history = {picture_entry}, .next_id = 1}},
        ReadCase{"entry_with_video",
                 R"({"history": [{"id":1,"remote_id":"r","url":"u","image_url":"i","width":1,"height":2,"taken_at":3,)"
                 R"("video":true}], "next_id": 1})",
                 Loaded{.history = {video_entry}, .next_id = 1}},
        ReadCase{"shortcuts_and_null",
                 R"({"area_shortcut": "Alt+KeyA", "full_shortcut": null, "video_shortcut": "Control+F9",)"
                 R"( "annotate_shortcut": "Alt+Shift+KeyE", "next_id": 9})",
                 Loaded{.area_shortcut = "Alt+KeyA",
                        .video_shortcut = "Control+F9",
                        .annotate_shortcut = "Alt+Shift+KeyE",
                        .next_id = 9}},
        ReadCase{"positional_store_and_entry",
                 R"([true, null, null, null, null, [[1, "r", "u", "i", 1, 2, 3, true]], 1])",
                 Loaded{.history = {video_entry}, .next_id = 1}},
        ReadCase{"positional_everything",
                 R"([false, "Alt+KeyA", "Control+F7", "Control+F9", "Alt+KeyE", [[1, "r", "u", "i", 1, 2, 3]], 5])",
                 Loaded{.open_after = false,
                        .area_shortcut = "Alt+KeyA",
                        .full_shortcut = "Control+F7",
                        .video_shortcut = "Control+F9",
                        .annotate_shortcut = "Alt+KeyE",
                        .history = {picture_entry},
                        .next_id = 5}},
        ReadCase{"empty_object", "{}", defaults}, ReadCase{"empty_file", "", defaults},
        ReadCase{"not_json", "open_after=false", defaults},
        ReadCase{"truncated", R"({"open_after": false, "history": [)", defaults},
        ReadCase{"trailing_characters", R"({"open_after": false} x)", defaults},
        ReadCase{"two_values", R"({"open_after": false}{})", defaults},
        ReadCase{"duplicated_key", R"({"open_after": false, "open_after": false})", defaults},
        ReadCase{
            "duplicated_key_in_entry",
            R"({"open_after": false, "history": [{"id":1,"id":1,"remote_id":"r","url":"u","image_url":"i","width":1,"height":2,"taken_at":3}]})",
            defaults},
        ReadCase{"wrong_type", R"({"open_after": "no"})", defaults},
        ReadCase{"shortcut_not_text", R"({"open_after": false, "area_shortcut": 5})", defaults},
        ReadCase{
            "entry_without_url",
            R"({"open_after": false, "history": [{"id":1,"remote_id":"r","image_url":"i","width":1,"height":2,"taken_at":3}]})",
            defaults},
        ReadCase{
            "width_out_of_range",
            R"({"open_after": false, "history": [{"id":1,"remote_id":"r","url":"u","image_url":"i","width":4294967296,"height":2,"taken_at":3}]})",
            defaults},
        ReadCase{"negative_next_id", R"({"open_after": false, "next_id": -1})", defaults},
        ReadCase{"fractional_next_id", R"({"open_after": false, "next_id": 1.5})", defaults},
        ReadCase{"next_id_past_u64", R"({"open_after": false, "next_id": 18446744073709551616})", defaults},
        ReadCase{"waiting_not_boolean",
                 R"({"history": [{"id":1,"remote_id":"","url":"","image_url":"","width":1,"height":2,"taken_at":3,)"
                 R"("waiting":"yes"}], "next_id": 1})",
                 defaults},
        ReadCase{"keep_copy_not_boolean", R"({"open_after": false, "keep_copy": 1})", defaults},
        ReadCase{"positional_store_too_short", R"([false, null])", defaults},
        ReadCase{"top_level_string", R"("state")", defaults}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// 18446744073709551615 is 2^64 - 1, the largest 64-bit value. Together with the rejected 2^64 it
// fixes the limit from both sides, and it catches a parser that goes through a double, which would
// round the number up to 2^64.
TEST(StateFile, LargestIdentifierIsAccepted) {
  TempFolder folder;
  auto path = folder.path() / "state.json";
  write_file(path, R"({"next_id": 18446744073709551615})");
  EXPECT_EQ(load_store(path).next_id, 18446744073709551615u);
}

// Identifiers run from 1 to 51 with the newest in front. The limit is 50, so adding number 51
// drops id 1 and leaves 51 down to 2.
TEST(StateFile, TheFiftyFirstCaptureDropsTheOldest) {
  Store store;
  for (std::uint32_t i = 1; i <= 51; ++i)
    add_entry(store, "r" + std::to_string(i), "u", "i", i, i, i, zarn::CaptureMedia::Picture);
  ASSERT_EQ(store.history.size(), 50u);
  EXPECT_EQ(store.history.front().id, 51u);
  EXPECT_EQ(store.history.back().id, 2u);
  EXPECT_FALSE(find_entry(store, 1));
}

// A file written before captures were kept here, byte for byte as that
// version wrote it: everything it held loads, the new fields take their
// defaults, and the next save keeps it all.
TEST(StateFile, AFileOfThePreviousLayoutLoadsUnchanged) {
  TempFolder folder;
  auto path = folder.path() / "state.json";
  // The entries here lack local_file, waiting and account, and the store lacks keep_copy. Adding a
  // required key to the format would make such a file load as the defaults and lose the user's
  // history.
  const std::string previous =
      "{\n  \"open_after\": false,\n  \"area_shortcut\": null,\n  \"full_shortcut\": \"Control+F7\",\n"
      "  \"video_shortcut\": null,\n  \"annotate_shortcut\": null,\n  \"history\": [\n    {\n"
      "      \"id\": 2,\n      \"remote_id\": \"r2\",\n      \"url\": \"https://z.example/b\",\n"
      "      \"image_url\": \"https://z.example/b.png\",\n      \"width\": 1,\n      \"height\": 2,\n"
      "      \"taken_at\": 3,\n      \"video\": true\n    },\n    {\n      \"id\": 1,\n"
      "      \"remote_id\": \"r1\",\n      \"url\": \"https://z.example/a\",\n"
      "      \"image_url\": \"https://z.example/a.png\",\n      \"width\": 640,\n      \"height\": 480,\n"
      "      \"taken_at\": 1700000000000,\n      \"video\": false\n    }\n  ],\n  \"next_id\": 2\n}";
  write_file(path, previous);
  Store loaded = load_store(path);
  EXPECT_FALSE(loaded.open_after);
  EXPECT_EQ(loaded.full_shortcut, "Control+F7");
  EXPECT_TRUE(loaded.keep_copy);
  EXPECT_EQ(loaded.next_id, 2u);
  // The members after video are left to their defaults, so this comparison also checks that the
  // keys absent from the file come back as empty or false.
  const std::vector<Entry> expected{
      {2, "r2", "https://z.example/b", "https://z.example/b.png", 1, 2, 3, true},
      {1, "r1", "https://z.example/a", "https://z.example/a.png", 640, 480, 1700000000000, false}};
  EXPECT_EQ(loaded.history, expected);
  // This save rewrites the file with the newer keys, and the second load shows that doing so lost
  // no entry.
  ASSERT_TRUE(save_store(loaded));
  EXPECT_EQ(load_store(path).history, expected);
}

TEST(StateFile, WaitingEntriesRoundTripAndGetTheirLinkInPlace) {
  TempFolder folder;
  Store store;
  store.path = folder.path() / "state.json";
  // The default is true, so a false that survives the round trip shows that the key was both
  // written and read.
  store.keep_copy = false;
  add_entry(store, "r1", "u1", "i1", 1, 1, 1, zarn::CaptureMedia::Picture);
  // The returned identifier is used further down on the loaded store, not on this one, so it only
  // works if identifiers survive the file.
  const auto waiting = add_waiting_entry(store, {.width = 8,
                                                 .height = 9,
                                                 .taken_at = 10,
                                                 .media = zarn::CaptureMedia::Video,
                                                 .local_file = "/p/Screen ZARN/v.mp4",
                                                 .account = "me@example.com"});
  ASSERT_TRUE(save_store(store));
  Store loaded = load_store(store.path);
  EXPECT_FALSE(loaded.keep_copy);
  EXPECT_EQ(loaded.history, store.history);
  ASSERT_TRUE(loaded.history.front().waiting);
  EXPECT_EQ(loaded.history.front().account, "me@example.com");

  // The entry is found by identifier and filled in where it stands. The second call fails because
  // the entry no longer waits, and the third because no entry has id 99; neither may alter what
  // the first call stored, as the checks on url below confirm.
  EXPECT_TRUE(mark_uploaded(loaded, waiting, "r2", "u2", "i2"));
  EXPECT_FALSE(mark_uploaded(loaded, waiting, "r3", "u3", "i3")) << "an entry is uploaded once";
  EXPECT_FALSE(mark_uploaded(loaded, 99, "r3", "u3", "i3"));
  const Entry& done = loaded.history.front();
  EXPECT_EQ(done.id, waiting);
  EXPECT_EQ(done.url, "u2");
  EXPECT_FALSE(done.waiting);
  // The upload keeps the local file's path but clears the account.
  EXPECT_EQ(done.local_file, "/p/Screen ZARN/v.mp4");
  EXPECT_EQ(done.account, "");
}

// Waiting entries count against the limit, but their outbox file is their only
// copy: the list forgets uploaded ones first, and a sign-out keeps them.
TEST(StateFile, TheLimitAndClearingSpareWaitingEntries) {
  Store store;
  // This waiting entry gets id 1 and is the oldest. The 49 uploaded ones that follow take ids 2 to
  // 50 and fill the list to its limit, so the next one, id 51, forces a choice: id 2 goes although
  // id 1 is older.
  add_waiting_entry(store, {.taken_at = 1});
  for (int i = 0; i < 49; ++i) add_entry(store, "r", "u", "i", 1, 1, 1, zarn::CaptureMedia::Picture);
  add_entry(store, "r", "u", "i", 1, 1, 1, zarn::CaptureMedia::Picture);
  ASSERT_EQ(store.history.size(), 50u);
  EXPECT_TRUE(find_entry(store, 1)) << "the oldest, waiting, stays";
  EXPECT_FALSE(find_entry(store, 2)) << "the oldest uploaded one goes";
  EXPECT_EQ(store.history.front().id, 51u);

  // Of the 50 entries only the waiting one outlives the clearing.
  clear_history(store);
  ASSERT_EQ(store.history.size(), 1u);
  EXPECT_EQ(store.history.front().id, 1u);

  // With nothing uploaded to drop, the limit still wins: the 51st waiting entry pushes out the
  // oldest waiting one, so the list cannot grow past 50 in any mix.
  Store all_waiting;
  for (int i = 0; i < 51; ++i) add_waiting_entry(all_waiting, {});
  ASSERT_EQ(all_waiting.history.size(), 50u);
  EXPECT_FALSE(find_entry(all_waiting, 1));
}

// Removes the newest entry as well as the older one, so an identifier worked out from the entries
// still in the list would start again at 1. Getting 3, and then 4 after clear_history, shows that
// next_id never falls back; an old identifier held elsewhere cannot come to mean a new capture.
TEST(StateFile, IdentifiersAreNeverReused) {
  Store store;
  add_entry(store, "a", "u", "i", 1, 1, 1, zarn::CaptureMedia::Picture);
  add_entry(store, "b", "u", "i", 1, 1, 1, zarn::CaptureMedia::Picture);
  remove_entry(store, 2);
  remove_entry(store, 1);
  EXPECT_EQ(add_entry(store, "c", "u", "i", 1, 1, 1, zarn::CaptureMedia::Picture), 3u);
  clear_history(store);
  EXPECT_TRUE(store.history.empty());
  EXPECT_EQ(add_entry(store, "d", "u", "i", 1, 1, 1, zarn::CaptureMedia::Picture), 4u);
}

// Four entries give the order 4, 3, 2, 1. Taking out id 2 must leave 4, 3, 1, which rules out a
// removal that swaps the last entry into the gap.
TEST(StateFile, RemoveKeepsTheOrderOfTheRest) {
  Store store;
  for (int i = 0; i < 4; ++i) add_entry(store, "r", "u", "i", 1, 1, 1, zarn::CaptureMedia::Picture);
  remove_entry(store, 2);
  std::vector<std::uint64_t> ids;
  for (const auto& entry : store.history) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 3, 1}));
  EXPECT_EQ(find_entry(store, 3)->id, 3u);
}

// The folder stays writable here, and renaming a new file over a read-only one needs rights on the
// folder only. The refusal therefore has to come from save_store looking at the file's own
// permissions.
TEST(StateFile, AReadOnlyFileIsNotReplacedAndTheChangeStaysInMemory) {
  TempFolder folder;
  Store store;
  store.path = folder.path() / "state.json";
  ASSERT_TRUE(save_store(store));
  // Without further options this call replaces the whole mode, so the owner loses the right to
  // write.
  std::filesystem::permissions(store.path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const std::string before = read_file(store.path);

  store.open_after = false;
  auto saved = save_store(store);
  ASSERT_FALSE(saved);
  // The error is the system's own text for EACCES, which callers may show as it is.
  EXPECT_EQ(saved.error(), "Permission denied");
  // A failed save does not roll the store back. Memory says false while the file still says true,
  // and the difference lasts until a save succeeds.
  EXPECT_FALSE(store.open_after);
  EXPECT_EQ(read_file(store.path), before);
  EXPECT_TRUE(load_store(store.path).open_after);
}

// A regular file stands where the folder would have to be, so creating the folder fails whoever
// runs the test, root included. Only the presence of a message is checked, not its wording.
TEST(StateFile, AFolderThatCannotBeCreatedReportsTheSystemText) {
  TempFolder folder;
  write_file(folder.path() / "blocker", "a file where the folder should be");
  Store store;
  store.path = folder.path() / "blocker" / "state.json";
  auto saved = save_store(store);
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
}

TEST(StateFile, SavingLeavesNoTemporaryFilesBehind) {
  TempFolder folder;
  Store store = sample_store(folder.path() / "state.json");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_store(store));
  // A default-made directory iterator is the end marker, so the distance is the number of items in
  // the folder: the state file and nothing else after three saves.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// Takes a wall-clock reading before and after the call and expects now_millis between them.
// Equality is allowed because all three readings may fall in the same millisecond.
TEST(StateFile, NowMillisIsTheWallClock) {
  auto wall_millis = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  const std::uint64_t before = wall_millis();
  const std::uint64_t now = now_millis();
  const std::uint64_t after = wall_millis();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

namespace {

namespace fs = std::filesystem;

// Writes the identifier into remote_id too, so 119 gives "r119" and a test can tell which entry it
// got. Video and the later keys are left out and take their defaults.
std::string entry_text(std::uint64_t id) {
  return R"({"id":)" + std::to_string(id) + R"(,"remote_id":"r)" + std::to_string(id) +
         R"(","url":"u","image_url":"i","width":1,"height":2,"taken_at":3})";
}

// A store file with entries of the given identifiers, in that order.
std::string file_with_entries(const std::vector<std::uint64_t>& ids, std::uint64_t next_id) {
  // open_after is false as a marker: a test can tell a file that was accepted and trimmed from one
  // rejected as a whole, which would load as true.
  std::string text = R"({"open_after": false, "history": [)";
  // JSON allows no trailing comma, so the comma is put in front of each entry but the first.
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : ",") + entry_text(ids[i]);
  return text + R"(], "next_id": )" + std::to_string(next_id) + "}";
}

// Keeps the list's order, so comparing the result checks the order of the entries as well as their
// presence.
std::vector<std::uint64_t> ids_of(const Store& store) {
  std::vector<std::uint64_t> ids;
  for (const auto& entry : store.history) ids.push_back(entry.id);
  return ids;
}

// Directory iteration has no defined order, hence the sort. Expected lists must be in byte order,
// with capitals before small letters. Links and subfolders are named too, but not what lies inside
// them.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(StateFileBounds, KeepsTheNewestFiftyAndDropsIdentifiersSeenBefore) {
  TempFolder folder;
  auto path = folder.path() / "state.json";
  // 200 is past next_id; the second 119 is a duplicate; then 118 down to 1.
  std::vector<std::uint64_t> ids{200, 120, 119, 119};
  for (std::uint64_t id = 118; id >= 1; --id) ids.push_back(id);
  write_file(path, file_with_entries(ids, 120));

  Store loaded = load_store(path);
  std::vector<std::uint64_t> expected{200};
  // 200 takes one of the 50 places, and 120 down to 72 take the other 49. If the repeated 119 used
  // up a place, the list would end at 73.
  for (std::uint64_t id = 120; id > 71; --id) expected.push_back(id);
  EXPECT_EQ(ids_of(loaded), expected);
  EXPECT_FALSE(loaded.open_after);
  EXPECT_EQ(loaded.history[2].remote_id, "r119");
  // The next capture cannot take an identifier the list holds.
  EXPECT_EQ(loaded.next_id, 200u);
  // Continues from 200, the largest identifier kept, and not from the 120 in the file, which would
  // in time hand out 200 a second time.
  EXPECT_EQ(add_entry(loaded, "new", "u", "i", 1, 1, 1, CaptureMedia::Picture), 201u);
}

// Entries past next_id, or a file without it (which takes the default, 0),
// keep every entry, and next_id rises to the largest of them.
TEST(StateFileBounds, EntriesPastNextIdAreKeptAndRaiseIt) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint64_t> ids;
    std::uint64_t next_id;
  };
  const std::vector<Case> cases{
      {"entries before next_id",
       R"({"next_id": 2, "history": [)" + entry_text(3) + "," + entry_text(2) + "," + entry_text(1) + "]}",
       {3, 2, 1},
       3},
      {"no next_id", R"({"history": [)" + entry_text(7) + "," + entry_text(9) + "]}", {7, 9}, 9},
      {"next_id above every entry", R"({"history": [)" + entry_text(4) + R"(], "next_id": 12})", {4}, 12},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh folder, so no file from an earlier case can influence the load.
    TempFolder folder;
    auto path = folder.path() / "state.json";
    write_file(path, c.text);
    Store loaded = load_store(path);
    EXPECT_EQ(ids_of(loaded), c.ids) << c.name;
    EXPECT_EQ(loaded.next_id, c.next_id) << c.name;
  }
}

// Files a hostile program could leave: each loads as the defaults, quickly and
// without building anything large, and stays on disk as it was.
struct HostileCase {
  const char* name;
  // A std::string and not a C string, because some of the texts contain a NUL that must reach the
  // file.
  std::string text;
};

void PrintTo(const HostileCase& hostile, std::ostream* out) { *out << hostile.name; }

class HostileStateFile : public ::testing::TestWithParam<HostileCase> {};

// Checks both the marker open_after and the list: trimming an oversized file to its newest entries
// instead of rejecting it would show as a false marker and a filled history.
TEST_P(HostileStateFile, LoadsAsTheDefaultsAndIsLeftAsItWas) {
  TempFolder folder;
  auto path = folder.path() / "state.json";
  write_file(path, GetParam().text);
  Store loaded = load_store(path);
  EXPECT_TRUE(loaded.open_after);
  EXPECT_TRUE(loaded.history.empty());
  EXPECT_EQ(loaded.next_id, 0u);
  EXPECT_EQ(loaded.path, path);
  EXPECT_EQ(read_file(path), GetParam().text);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A depth of 3 gives [[[]]]. The text is well-formed at any depth from 1 up, so a rejection is due
// to the nesting and not to the syntax.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string many_entries(std::uint64_t count) {
  std::vector<std::uint64_t> ids;
  // Counts down to match the newest-first order of a real file. The identifier is unsigned, but
  // the loop ends when it reaches 0, before it could wrap round.
  for (std::uint64_t id = count; id >= 1; --id) ids.push_back(id);
  return file_with_entries(ids, count);
}

// The NUL cases need std::string with an added character or an explicit length, since a plain
// literal would be cut at the NUL. Forty levels, 100,000 entries and the 30,001 zeros are all
// valid JSON, so they must be refused for their amount alone. The bracket runs are 8,388,608 and
// 524,288 bytes long and never close; a parser that recurses once per bracket could exhaust the
// stack on them.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileStateFile,
    ::testing::Values(HostileCase{"nul_then_garbage", std::string(R"({"open_after": false})") + '\0' + "garbage"},
                      HostileCase{"nul_inside_white_space",
                                  std::string(R"({"open_after": false})") + std::string(" \0 ", 3)},
                      HostileCase{"forty_levels_under_an_ignored_key",
                                  R"({"open_after": false, "extra": )" + nested_arrays(40) + "}"},
                      HostileCase{"megabytes_of_open_brackets", std::string(8 << 20, '[')},
                      HostileCase{"a_hundred_thousand_entries", many_entries(100'000)},
                      HostileCase{"a_flood_of_values_under_an_ignored_key",
                                  R"({"open_after": false, "extra": [)" + repeated("0,", 30'000) + "0]}"},
                      HostileCase{"half_a_megabyte_of_open_brackets", std::string(1 << 19, '[')}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The counterpart of the forty-level case: ten levels under an unknown key are still accepted, so
// the depth limit lies between the two. A false open_after proves that the file was not replaced
// by the defaults.
TEST(StateFileBounds, AShallowEnoughOtherKeyIsStillIgnored) {
  TempFolder folder;
  auto path = folder.path() / "state.json";
  write_file(path, R"({"open_after": false, "extra": )" + nested_arrays(10) + "}");
  EXPECT_FALSE(load_store(path).open_after);
}

TEST(StateFileLink, SavingThroughALinkWritesItsTargetAndKeepsTheLink) {
  TempFolder folder;
  fs::create_directories(folder.path() / "data" / "real");
  const auto link = folder.path() / "data" / "state.json";
  const auto target = folder.path() / "data" / "real" / "kept.json";
  write_file(target, "{}");
  // A relative link, resolved against the link's own folder.
  fs::create_symlink(fs::path("real") / "kept.json", link);

  // The store's path is the link itself; finding the target is the task of save_store. Renaming a
  // new file straight onto this path would replace the link and leave the target stale.
  Store store = sample_store(link);
  ASSERT_TRUE(save_store(store));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), store_text(store));
  EXPECT_EQ(load_store(link).history, store.history);
  // Both folders are listed because a temporary file could be left beside the link as well as
  // beside the target.
  EXPECT_EQ(names_in(folder.path() / "data"), (std::vector<std::string>{"real", "state.json"}));
  EXPECT_EQ(names_in(folder.path() / "data" / "real"), (std::vector<std::string>{"kept.json"}));
}

// The target does not exist at the time of the save, so resolving the link must not depend on
// finding a file at its end. is_symlink looks at the link itself and does not follow it.
TEST(StateFileLink, ALinkToAFileNotMadeYetGetsItsTargetCreated) {
  TempFolder folder;
  const auto link = folder.path() / "state.json";
  fs::create_symlink(folder.path() / "elsewhere.json", link);
  Store store = sample_store(link);
  ASSERT_TRUE(save_store(store));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(folder.path() / "elsewhere.json"), store_text(store));
}

TEST(StateFileLeftovers, LoadingRemovesWhatAnInterruptedSaveLeftAndNothingElse) {
  TempFolder folder;
  fs::create_directories(folder.path() / "real");
  const auto link = folder.path() / "state.json";
  fs::create_symlink(fs::path("real") / "state.json", link);
  write_file(folder.path() / "real" / "state.json", R"({"open_after": false})");
  // Only the first two names are to go: the target's name, a dot and exactly six letters or
  // digits. The others each miss by one thing: five characters, seven, a hyphen, and another
  // file's name.
  for (const char* name : {"state.json.a1B2c3", "state.json.ZZZZZZ", "state.json.a1B2c", "state.json.a1B2c3d",
                           "state.json.a1-2c3", "other.json.a1B2c3"}) {
    write_file(folder.path() / "real" / name, "{");
  }
  write_file(folder.path() / "state.json.q9Q9q9", "{");  // beside the link, not the file saves go to
  // "Folder" has six letters, so the name fits the pattern and only its being a directory saves
  // it.
  fs::create_directories(folder.path() / "real" / "state.json.Folder");

  // Loading through the link is what triggers the removal, and it has to look in the target's
  // folder, where saves put their temporary files.
  EXPECT_FALSE(load_store(link).open_after);
  EXPECT_EQ(names_in(folder.path() / "real"),
            (std::vector<std::string>{"other.json.a1B2c3", "state.json", "state.json.Folder", "state.json.a1-2c3",
                                      "state.json.a1B2c", "state.json.a1B2c3d"}));
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"real", "state.json", "state.json.q9Q9q9"}));
}

namespace {

// Runs `check` in a child process that has no power to write where the
// folder's permissions forbid it (root's is dropped by becoming nobody).
// Answers the child's exit status: 0 when `check` held.
int status_without_privileges(const fs::path& folder, const std::function<bool()>& check) {
  // The child works on its own copy of the parent's memory, so whatever `check` changes in
  // captured variables never reaches the parent; only the files and the exit status do.
  const pid_t child = ::fork();
  if (child == 0) {
    // Root ignores permission bits, which would make the checks pointless. The files are handed
    // over while the process is still root, and the group is changed before the user, because
    // after setuid the right to change the group is gone. The recursive walk leaves out the folder
    // itself, hence the separate chown. A failed switch exits with 2, apart from the 1 of a failed
    // check. _exit ends the child without running the destructors and exit handlers copied from
    // the parent.
    if (::geteuid() == 0) {
      constexpr uid_t nobody = 65534;
      for (const auto& item : fs::recursive_directory_iterator(folder))
        (void)::lchown(item.path().c_str(), nobody, nobody);
      if (::chown(folder.c_str(), nobody, nobody) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives 100 plus the signal's number, for example 111 for signal 11,
  // so a crash cannot be taken for a passed or failed check.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST(StateFileInPlace, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
  TempFolder folder;
  const auto data = folder.path() / "data";
  Store store = sample_store(data / "state.json");
  ASSERT_TRUE(save_store(store));
  const int status = status_without_privileges(folder.path(), [&] {
    struct stat before {};
    ::stat(store.path.c_str(), &before);
    // Read and search rights let the folder be listed and its files opened, but no file can be
    // created or renamed in it. That rules out the usual way through a temporary file.
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
    // The folder refuses new files; the check below would be empty otherwise.
    if (::access(data.c_str(), W_OK) == 0) return false;
    store.open_after = true;
    add_entry(store, "r3", "u3", "i3", 3, 3, 3, CaptureMedia::Picture);
    auto saved = save_store(store);
    // Only an exit status reaches the parent, so the reason for a failure has to be printed here.
    if (!saved) std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
    struct stat after {};
    ::stat(store.path.c_str(), &after);
    // An unchanged inode number shows that the existing file was rewritten and not replaced by a
    // new one under the same name.
    return saved && read_file(store.path) == store_text(store) && after.st_ino == before.st_ino &&
           names_in(data) == std::vector<std::string>{"state.json"};
  });
  EXPECT_EQ(status, 0);
}

TEST(StateFileInPlace, AReadOnlyFileInAReadOnlyFolderStillRefuses) {
  TempFolder folder;
  const auto data = folder.path() / "data";
  Store store = sample_store(data / "state.json");
  ASSERT_TRUE(save_store(store));
  const std::string before = read_file(store.path);
  const int status = status_without_privileges(folder.path(), [&] {
    fs::permissions(store.path, fs::perms::owner_read);
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
    store.open_after = true;
    auto saved = save_store(store);
    // The error text is compared inside the child because the parent sees nothing but the status.
    // The parent then checks that the file's content stayed the same.
    return !saved && saved.error() == "Permission denied";
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(store.path), before);
}

namespace {

// The burst of changes a user makes: the open-after setting flips, and every
// third change is a new capture. Both sides of the crash test replay it.
class SaveBurst {
 public:
  explicit SaveBurst(fs::path path) { store_.path = std::move(path); }
  // Each state depends on the step number alone: steps 1 and 2 flip the setting to false and back,
  // step 3 adds "r3", and so on. taken_at is the step and not the clock, since the parent must
  // arrive at the same text as the child. The returned reference is to the one store inside, which
  // the next call changes.
  const Store& next() {
    ++step_;
    if (step_ % 3 == 0) {
      add_entry(store_, "r" + std::to_string(step_), "https://z.example/" + std::to_string(step_),
                "https://z.example/" + std::to_string(step_) + ".png", 640, 480, step_, CaptureMedia::Picture);
    } else {
      store_.open_after = !store_.open_after;
    }
    return store_;
  }

 private:
  Store store_;
  std::uint64_t step_ = 0;
};

// The last step whose saved text this is (two flips bring a text back), or none.
std::optional<std::size_t> step_of(const std::string& text, const fs::path& path, std::size_t last_step) {
  SaveBurst replay(path);
  std::optional<std::size_t> found;
  for (std::size_t step = 1; step <= last_step; ++step) {
    // Goes on after a match to keep the last one. Step 3 adds an entry with the setting true, step
    // 4 makes it false and step 5 true again, so the texts of 3 and 5 are equal. Answering 3 would
    // look like a lost save if the child had reported 5 as finished.
    if (store_text(replay.next()) == text) found = step;
  }
  return found;
}

// The kill rounds' seed: ZARN_TEST_SEED replays a failed run, whose seed the
// test prints.
std::uint32_t kill_rounds_seed() {
  // Text without digits makes strtoul answer 0, which still works as a seed.
  if (const char* given = std::getenv("ZARN_TEST_SEED"))
    return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

// The step a child is saving, kept where the parent can read it after the
// kill, so that the parent replays only as far as the child got.
class SharedStep {
 public:
  // MAP_SHARED makes the counter one piece of memory for parent and child, where an ordinary
  // variable would become a separate copy at the fork. The object therefore has to exist before
  // the fork. Anonymous pages start as zeros.
  SharedStep()
      : step_(static_cast<std::atomic<std::size_t>*>(::mmap(
            nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {}
  ~SharedStep() {
    if (ok()) ::munmap(step_, sizeof(std::atomic<std::size_t>));
  }
  // A copy would unmap the same memory a second time.
  SharedStep(const SharedStep&) = delete;
  SharedStep& operator=(const SharedStep&) = delete;
  // mmap reports failure with MAP_FAILED, which is not a null pointer. set and get may only be
  // used once this holds.
  bool ok() const { return step_ != MAP_FAILED; }
  void set(std::size_t step) { step_->store(step); }
  std::size_t get() const { return step_->load(); }

 private:
  std::atomic<std::size_t>* step_;
};

}  // namespace

// A child saves a burst of changes until it is killed at a random moment;
// the file then always holds one whole state that was saved, and the next
// start clears whatever the cut save left beside it.
TEST(StateFileCrash, AKillDuringABurstOfSavesLeavesOneSavedStateWhole) {
  TempFolder folder;
  fs::create_directories(folder.path() / "real");
  const std::uint32_t seed = kill_rounds_seed();
  std::printf("seed: %u (ZARN_TEST_SEED=%u replays these rounds)\n", seed, seed);
  // The sequence of mt19937 is fixed by the standard, so a seed gives the same signal steps and
  // delays again, as long as the order of the random() calls below stays the same. The exact
  // instant of the kill still varies with the system.
  std::mt19937 random(seed);
  // Gives the child plenty of saves to be caught in after it has signalled. Should it finish them
  // all before the kill, it waits in pause, so it still ends by the signal.
  constexpr std::size_t steps_after_signal = 3000;
  SharedStep saving;
  ASSERT_TRUE(saving.ok());
  std::size_t leftovers_seen = 0;
  for (int round = 0; round < 24; ++round) {
    // Every other round saves through a link, as a user's dotfiles set-up would.
    const bool through_link = round % 2 == 1;
    const fs::path path = folder.path() / (through_link ? "linked.json" : "state.json");
    // The file that really gets written, as opposed to the path the store is given. In both kinds
    // of round it is called state.json, so its temporary files can be recognised by the same
    // prefix.
    const fs::path file = through_link ? folder.path() / "real" / "state.json" : path;
    if (through_link && !fs::is_symlink(path)) fs::create_symlink(file, path);
    const std::size_t signal_step = 1 + random() % 60;

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      SaveBurst burst(path);
      for (std::size_t step = 1; step <= signal_step + steps_after_signal; ++step) {
        const Store& store = burst.next();
        // Set before the save, because a kill can come after the new file is in place but before
        // save_store returns; the parent must then count this step as reachable.
        saving.set(step);
        if (!save_store(store)) ::_exit(1);
        // Sent only after the save of signal_step has returned, so from here on the file may not
        // hold anything older than that step.
        if (step == signal_step) (void)!::write(ready[1], "x", 1);
      }
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    // The parent has closed its own writing end, so if the child dies before signalling, the read
    // returns 0 at the end of the pipe instead of waiting for ever.
    char seen = 0;
    ASSERT_EQ(::read(ready[0], &seen, 1), 1);
    ::close(ready[0]);
    // Spreads the kill over every point of a save, from the temporary file's
    // creation to the folder's sync.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child stopped on its own";

    // The child has been waited for, so nothing writes to the file any more while it is read and
    // compared.
    const std::string text = read_file(file);
    // The file holds at most the step being saved at the kill; no later one.
    const auto step = step_of(text, path, saving.get());
    ASSERT_TRUE(step.has_value()) << "round " << round << " (seed " << seed << ") holds no saved state:\n" << text;
    // The save of signal_step had returned before the kill, so an older state in the file would
    // mean that a finished save was lost.
    EXPECT_GE(*step, signal_step) << "round " << round << " (seed " << seed << ")";
    EXPECT_TRUE(fs::is_regular_file(file));
    if (through_link) {
      EXPECT_TRUE(fs::is_symlink(path));
    }

    // The dot at the end of the prefix keeps state.json itself from being counted.
    auto is_temporary = [](const std::string& name) { return name.starts_with("state.json."); };
    // Has to be counted before load_store, which removes these files.
    leftovers_seen += std::ranges::count_if(names_in(file.parent_path()), is_temporary);
    Store loaded = load_store(path);
    EXPECT_EQ(store_text(loaded), text) << "round " << round;
    for (const auto& name : names_in(file.parent_path())) EXPECT_FALSE(is_temporary(name)) << "left: " << name;
  }
  // Not asserted: whether a kill happened to land between the temporary
  // file's creation and its rename is down to timing.
  std::printf("kills that left a temporary file: %zu of 24\n", leftovers_seen);
}

namespace {

// Long enough for any load; a load that waits or reads without end passes it.
constexpr std::chrono::seconds load_deadline{5};
// What the child reads besides the file itself: the kernel's own counter.
constexpr std::uint64_t bytes_beside_the_file = 4096;

// Loads in a child process so that a load which blocks, such as opening a pipe nobody writes to,
// can be given up on after the deadline; the result is then empty. The store comes back as its
// saved text, so one comparison covers every field that is written.
std::optional<ChildRun> load_in_child(const fs::path& path) {
  return run_in_child([&path] { return store_text(load_store(path)); }, load_deadline);
}

}  // namespace

// Anything but a regular file at the path, or one past the limit, loads as the
// defaults at once and unread, with one line on the standard error stream
// that says why.
TEST(StateFileKinds, WhatIsNoRegularFileWithinTheLimitLoadsAsTheDefaultsUnread) {
  struct Case {
    UnusualFile kind;
    const char* reason;
  };
  const Case cases[] = {
      {UnusualFile::NamedPipe, "Is a named pipe, not a regular file"},
      {UnusualFile::LinkToEndlessDevice, "Is a character device, not a regular file"},
      {UnusualFile::SparseFilePastTheLimit, "File too large"},
      {UnusualFile::Folder, "Is a directory"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const auto path = folder.path() / "state.json";
    ASSERT_TRUE(make_unusual_file(c.kind, path, max_state_file_bytes)) << name_of(c.kind);
    const auto run = load_in_child(path);
    if (!run) {
      // Records the failure and moves on, because there is no run to look into and the remaining
      // kinds should still be tried.
      ADD_FAILURE() << name_of(c.kind) << ": the load did not end in time";
      continue;
    }
    EXPECT_EQ(run->answer, store_text(Store{})) << name_of(c.kind);
    // The answer alone would not show that the content was left unread. The count of bytes does: a
    // file past the limit must be refused by its size, not by reading up to the limit.
    EXPECT_LT(run->bytes_read, bytes_beside_the_file) << name_of(c.kind);
    // Counting line ends keeps the report to a single line, which must name both the path and the
    // reason.
    EXPECT_EQ(std::ranges::count(run->error_stream, '\n'), 1) << name_of(c.kind) << ": " << run->error_stream;
    EXPECT_NE(run->error_stream.find(path.string()), std::string::npos) << name_of(c.kind);
    EXPECT_NE(run->error_stream.find(c.reason), std::string::npos) << name_of(c.kind) << ": " << run->error_stream;
  }
}

// A file of the limit's size is whole; a missing or malformed file gives the
// defaults without a word, the first start's case and a hand edit's.
TEST(StateFileKinds, TheLimitItselfLoadsAndAMissingOrMalformedFileSaysNothing) {
  const std::string valid = R"({"open_after": false})";
  Store closed;
  closed.open_after = false;
  struct Case {
    const char* name;
    // No text means that no file is written at all, which is different from an empty file.
    std::optional<std::string> text;
    std::string answer;
  };
  // The padding brings the first text to exactly max_state_file_bytes: its own length plus the
  // limit minus that length. White space after the value is allowed, so only a wrong comparison at
  // the limit could reject it. The malformed text breaks off inside a word and must give the
  // defaults.
  const Case cases[] = {
      {"a file of the limit's size", valid + std::string(max_state_file_bytes - valid.size(), ' '), store_text(closed)},
      {"no file", std::nullopt, store_text(Store{})},
      {"a malformed file", R"({"open_after": fals)", store_text(Store{})},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const auto path = folder.path() / "state.json";
    if (c.text) write_file(path, *c.text);
    const auto run = load_in_child(path);
    ASSERT_TRUE(run.has_value()) << c.name;
    EXPECT_EQ(run->answer, c.answer) << c.name;
    // Unlike the unusual kinds above, these cases must leave the error stream empty; a message
    // here would appear on each first start.
    EXPECT_EQ(run->error_stream, "") << c.name;
  }
}
