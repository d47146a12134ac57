#include <gtest/gtest.h>

#include <thread>

#include "core/store.h"
#include "temp_folder.h"

using namespace zarn;

namespace {

Store sample_store(const std::filesystem::path& path) {
  Store store;
  store.path = path;
  store.open_after = false;
  store.full_shortcut = "Control+F7";
  add_entry(store, "r1", "https://z.example/a", "https://z.example/a.png", 640, 480, 1700000000000,
            zarn::CaptureMedia::Picture);
  add_entry(store, "r\"2\\\x01\u00e9", "https://z.example/b", "https://z.example/b.png", 1, 2, 3,
            zarn::CaptureMedia::Video);
  return store;
}

}  // namespace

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
      "      \"video\": true\n"
      "    },\n"
      "    {\n"
      "      \"id\": 1,\n"
      "      \"remote_id\": \"r1\",\n"
      "      \"url\": \"https://z.example/a\",\n"
      "      \"image_url\": \"https://z.example/a.png\",\n"
      "      \"width\": 640,\n"
      "      \"height\": 480,\n"
      "      \"taken_at\": 1700000000000,\n"
      "      \"video\": false\n"
      "    }\n"
      "  ],\n"
      "  \"next_id\": 2\n"
      "}";
  ASSERT_TRUE(save_store(store));
  EXPECT_EQ(read_file(store.path), expected);

  Store empty;
  empty.path = folder.path() / "empty.json";
  ASSERT_TRUE(save_store(empty));
  EXPECT_EQ(read_file(empty.path),
            "{\n  \"open_after\": true,\n  \"area_shortcut\": null,\n  \"full_shortcut\": null,\n"
            "  \"video_shortcut\": null,\n  \"annotate_shortcut\": null,\n  \"history\": [],\n  \"next_id\": 0\n}");
}

TEST(StateFile, RoundTripsAndCreatesTheFolderOnFirstSave) {
  TempFolder folder;
  Store store = sample_store(folder.path() / "new" / "deeper" / "state.json");
  ASSERT_TRUE(save_store(store));
  Store loaded = load_store(store.path);
  EXPECT_EQ(loaded.open_after, store.open_after);
  EXPECT_EQ(loaded.full_shortcut, store.full_shortcut);
  EXPECT_EQ(loaded.area_shortcut, std::nullopt);
  EXPECT_EQ(loaded.history, store.history);
  EXPECT_EQ(loaded.next_id, 2u);
  EXPECT_EQ(loaded.path, store.path);
}

struct ReadCase {
  const char* name;
  const char* text;
  bool valid;
};

class StateFileReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StateFileReading, AcceptsWhatItShouldAndFallsBackOtherwise) {
  TempFolder folder;
  auto path = folder.path() / "state.json";
  write_file(path, GetParam().text);
  Store loaded = load_store(path);
  EXPECT_EQ(loaded.path, path);
  if (GetParam().valid) {
    // Every valid case below changes open_after or the history, so it differs from the defaults.
    EXPECT_TRUE(!loaded.open_after || !loaded.history.empty() || loaded.next_id != 0) << GetParam().name;
  } else {
    EXPECT_TRUE(loaded.open_after);
    EXPECT_TRUE(loaded.history.empty());
    EXPECT_EQ(loaded.next_id, 0u);
    EXPECT_FALSE(loaded.full_shortcut.has_value());
  }
  EXPECT_EQ(read_file(path), GetParam().text) << "reading never changes the file";
}

constexpr const char* entry_object =
    R"({"id":1,"remote_id":"r","url":"u","image_url":"i","width":1,"height":2,"taken_at":3})";

INSTANTIATE_TEST_SUITE_P(
    Cases, StateFileReading,
    ::testing::Values(
        ReadCase{"only_open_after", R"({"open_after": false})", true},
        ReadCase{"keys_in_any_order_unknown_ignored",
                 R"({"next_id": 4, "extra": [1,{}], "open_after": false, "full_shortcut": "Control+F7"})", true},
        ReadCase{"leading_and_trailing_white_space", " \t\r\n{\"open_after\": false} \n\t", true},
        ReadCase{
            "entry_without_video",
            "{\"history\": ["
            "{\"id\":1,\"remote_id\":\"r\",\"url\":\"u\",\"image_url\":\"i\",\"width\":1,\"height\":2,\"taken_at\":3}"
            "], \"next_id\": 1}",
            true},
        ReadCase{"positional_store_and_entry",
                 R"([true, null, null, null, null, [[1, "r", "u", "i", 1, 2, 3, true]], 1])", true},
        ReadCase{"empty_object", "{}", false}, ReadCase{"empty_file", "", false},
        ReadCase{"not_json", "open_after=false", false},
        ReadCase{"truncated", R"({"open_after": false, "history": [)", false},
        ReadCase{"trailing_characters", R"({"open_after": false} x)", false},
        ReadCase{"two_values", R"({"open_after": false}{})", false},
        ReadCase{"duplicated_key", R"({"open_after": false, "open_after": false})", false},
        ReadCase{
            "duplicated_key_in_entry",
            R"({"open_after": false, "history": [{"id":1,"id":1,"remote_id":"r","url":"u","image_url":"i","width":1,"height":2,"taken_at":3}]})",
            false},
        ReadCase{"wrong_type", R"({"open_after": "no"})", false},
        ReadCase{"shortcut_not_text", R"({"open_after": false, "area_shortcut": 5})", false},
        ReadCase{
            "entry_without_url",
            R"({"open_after": false, "history": [{"id":1,"remote_id":"r","image_url":"i","width":1,"height":2,"taken_at":3}]})",
            false},
        ReadCase{
            "width_out_of_range",
            R"({"open_after": false, "history": [{"id":1,"remote_id":"r","url":"u","image_url":"i","width":4294967296,"height":2,"taken_at":3}]})",
            false},
        ReadCase{"negative_next_id", R"({"open_after": false, "next_id": -1})", false},
        ReadCase{"fractional_next_id", R"({"open_after": false, "next_id": 1.5})", false},
        ReadCase{"next_id_past_u64", R"({"open_after": false, "next_id": 18446744073709551616})", false},
        ReadCase{"positional_store_too_short", R"([false, null])", false},
        ReadCase{"top_level_string", R"("state")", false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(StateFile, LargestIdentifierIsAccepted) {
  TempFolder folder;
  auto path = folder.path() / "state.json";
  write_file(path, R"({"next_id": 18446744073709551615})");
  EXPECT_EQ(load_store(path).next_id, 18446744073709551615u);
}

TEST(StateFile, TheFiftyFirstCaptureDropsTheOldest) {
  Store store;
  for (std::uint32_t i = 1; i <= 51; ++i)
    add_entry(store, "r" + std::to_string(i), "u", "i", i, i, i, zarn::CaptureMedia::Picture);
  ASSERT_EQ(store.history.size(), 50u);
  EXPECT_EQ(store.history.front().id, 51u);
  EXPECT_EQ(store.history.back().id, 2u);
  EXPECT_FALSE(find_entry(store, 1));
}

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

TEST(StateFile, RemoveKeepsTheOrderOfTheRest) {
  Store store;
  for (int i = 0; i < 4; ++i) add_entry(store, "r", "u", "i", 1, 1, 1, zarn::CaptureMedia::Picture);
  remove_entry(store, 2);
  std::vector<std::uint64_t> ids;
  for (const auto& entry : store.history) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 3, 1}));
  EXPECT_EQ(find_entry(store, 3)->id, 3u);
}

TEST(StateFile, TwoThreadsAddingAtOnceGetDistinctIdentifiersAndBothAreSaved) {
  TempFolder folder;
  Store store;
  store.path = folder.path() / "state.json";
  std::mutex lock;
  auto add_many = [&](const std::string& who) {
    for (int i = 0; i < 20; ++i) {
      std::lock_guard hold(lock);
      add_entry(store, who, "u", "i", 1, 1, now_millis(), zarn::CaptureMedia::Picture);
      ASSERT_TRUE(save_store(store));
    }
  };
  std::thread first(add_many, "first"), second(add_many, "second");
  first.join();
  second.join();
  Store loaded = load_store(store.path);
  ASSERT_EQ(loaded.history.size(), 40u);
  EXPECT_EQ(loaded.next_id, 40u);
  std::set<std::uint64_t> ids;
  for (const auto& entry : loaded.history) ids.insert(entry.id);
  EXPECT_EQ(ids.size(), 40u);
}

TEST(StateFile, AReadOnlyFileIsNotReplacedAndTheChangeStaysInMemory) {
  TempFolder folder;
  Store store;
  store.path = folder.path() / "state.json";
  ASSERT_TRUE(save_store(store));
  std::filesystem::permissions(store.path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const std::string before = read_file(store.path);

  store.open_after = false;
  auto saved = save_store(store);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Permission denied");
  EXPECT_FALSE(store.open_after);
  EXPECT_EQ(read_file(store.path), before);
  EXPECT_TRUE(load_store(store.path).open_after);
}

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
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(StateFile, NowMillisIsTheWallClock) {
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto now = now_millis();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LT(now, static_cast<std::uint64_t>(before) + 1000);
}
