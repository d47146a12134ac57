/*
 * Checks the JSON text that view_json makes from an AppState and that push_view sends to the pages
 * as an event. A test fills a Store first, because the Store is then moved into the AppState or
 * App, and sets the session, notice and other live fields on the state afterwards. The first and
 * last tests compare the raw text, which pins key order and spacing as well as values. The tests
 * between them parse the text and compare keys or values.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/notice.h"
#include "core/view.h"
#include "fake_services.h"

using namespace zarn;

TEST(View, FirstLaunchIsExact) {
  AppState state{Store{}};
  EXPECT_EQ(
      view_json(state),
      R"({"areaShortcut":"Alt+Shift+S","areaShortcutOk":false,"areaShortcutChosen":false,)"
      R"("fullShortcut":"Alt+Shift+F","fullShortcutOk":false,"fullShortcutChosen":false,)"
      R"("videoAvailable":true,"videoSeconds":7,)"
      R"("videoShortcut":"Alt+Shift+V","videoShortcutOk":false,"videoShortcutChosen":false,)"
      R"("annotateShortcut":"Alt+Shift+A","annotateShortcutOk":false,"annotateShortcutChosen":false,)"
      R"("printScreenOk":false,"shortcutsBoundByDesktop":false,"openAfter":true,"keepCopy":true,"uploading":false,"notice":null,)"
      R"("account":{"state":"signedOut","email":"","problem":null},"history":[]})");
}

// The page tests build their views from the same list of keys, so a key the
// program sends and the pages' tests lack (or the reverse) fails here.
TEST(View, HasTheKeysThePagesAreTestedWith) {
  std::ifstream file(ZARN_VIEW_KEYS);
  ASSERT_TRUE(file) << "cannot read " << ZARN_VIEW_KEYS;
  // With exceptions turned off, bad JSON gives a discarded value, which the next line reports
  // together with the file's path.
  const auto expected = nlohmann::json::parse(file, nullptr, false);
  ASSERT_FALSE(expected.is_discarded()) << ZARN_VIEW_KEYS << " is not JSON";
  Store store;
  // Without an entry the history would be empty and there would be no item whose keys could be
  // compared.
  add_entry(store, "r", "https://x/a", "https://x/a.png", 10, 20, 30, zarn::CaptureMedia::Picture);
  AppState state(std::move(store));
  const auto view = nlohmann::ordered_json::parse(view_json(state));
  // Lists the keys in the order the text has them. ordered_json keeps that order where plain json
  // would sort by name, so a key that only moved fails the comparison too.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const auto& [name, value] : object.items()) names.push_back(name);
    return names;
  };
  EXPECT_EQ(keys(view), expected["view"].get<std::vector<std::string>>());
  EXPECT_EQ(keys(view["account"]), expected["account"].get<std::vector<std::string>>());
  // Stops the test here on an empty history, since indexing a const array past its end is
  // undefined.
  ASSERT_EQ(view["history"].size(), 1u);
  EXPECT_EQ(keys(view["history"][0]), expected["historyItem"].get<std::vector<std::string>>());
}

TEST(View, CarriesEveryPartOfTheState) {
  Store store;
  store.open_after = false;
  // Stored in another spelling than the view uses: it comes out as "Ctrl+2", and counts as chosen
  // because it could be read.
  store.full_shortcut = "Control+Digit2";
  store.video_shortcut = "Ctrl+KeyV";  // not well-formed: the default stays in force
  add_entry(store, "r", "https://x/a", "https://x/a.png", 10, 20, 30, zarn::CaptureMedia::Video);
  AppState state(std::move(store));
  // Index 1 is the full-screen shortcut and shows up as fullShortcutOk; index 0, set in the last
  // test, is the area shortcut.
  state.registered_ok[1] = true;
  state.print_screen_ok = true;
  state.uploading = true;
  // Set together with a session on purpose: the view must say "signedIn", so a held session wins
  // over a sign-in still marked as running.
  state.signing_in = true;
  state.session = Session{"token", "me@example.com", {}};
  state.account_problem = "line \"one\"\n\x07";
  state.notice = Notice{NoticeKind::Problem, "C:\\path \"quoted\"\ttab"};

  // parse throws on malformed text, so a quote, backslash or control character that view_json left
  // unescaped fails the test here. The dumps below write the parsed values out again, so they
  // check values and key order, not the program's own choice of escapes.
  auto view = nlohmann::ordered_json::parse(view_json(state));
  EXPECT_EQ(view["fullShortcut"], "Ctrl+2");
  EXPECT_EQ(view["fullShortcutOk"], true);
  EXPECT_EQ(view["fullShortcutChosen"], true);
  EXPECT_EQ(view["videoShortcut"], "Alt+Shift+V");
  EXPECT_EQ(view["videoShortcutChosen"], false);
  EXPECT_EQ(view["printScreenOk"], true);
  EXPECT_EQ(view["openAfter"], false);
  EXPECT_EQ(view["uploading"], true);
  EXPECT_EQ(view["notice"].dump(), R"({"kind":"problem","text":"C:\\path \"quoted\"\ttab"})");
  EXPECT_EQ(view["account"].dump(),
            R"({"state":"signedIn","email":"me@example.com","problem":"line \"one\"\n\u0007"})");
  EXPECT_EQ(
      view["history"].dump(),
      R"([{"id":1,"url":"https://x/a","imageUrl":"https://x/a.png","width":10,"height":20,"takenAt":30,"video":true,)"
      R"("waiting":false,"localCopy":false,"localPicture":false,"account":""}])");
}

// A waiting capture shows its outbox file; an uploaded picture its Pictures
// copy when one was kept; a video's local copy is no picture for a thumbnail.
TEST(View, SaysWhichEntriesWaitAndHaveAFileHere) {
  Store store;
  // The setting only governs the view's keepCopy; the entries below that have a local file still
  // report localCopy as true.
  store.keep_copy = false;
  add_entry(store, "r", "https://x/a", "https://x/a.png", 1, 1, 1, zarn::CaptureMedia::Picture);
  add_entry(store, "r", "https://x/b", "https://x/b.png", 1, 1, 1, zarn::CaptureMedia::Picture);
  // Entries get ids from 1 in the order they are added, so 2 is the "b" picture and 3 below is the
  // "c" video.
  set_local_file(store, 2, "/home/u/Pictures/Screen ZARN/b.png");
  add_entry(store, "r", "https://x/c", "https://x/c.png", 1, 1, 1, zarn::CaptureMedia::Video);
  set_local_file(store, 3, "/home/u/Pictures/Screen ZARN/c.mp4");
  add_waiting_entry(store, {.width = 1, .height = 1, .taken_at = 1, .media = zarn::CaptureMedia::Video});
  AppState state(std::move(store));
  auto view = nlohmann::json::parse(view_json(state));
  EXPECT_EQ(view["keepCopy"], false);
  struct Row {
    bool waiting, local_copy, local_picture;
  };
  // Newest first, so the reverse of the order added: the waiting video, c, b, a. The waiting one
  // has a local picture though it is a video and has no local copy.
  const std::vector<Row> expected{
      {true, false, true}, {false, true, false}, {false, true, true}, {false, false, false}};
  ASSERT_EQ(view["history"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(view["history"][i]["waiting"], expected[i].waiting);
    EXPECT_EQ(view["history"][i]["localCopy"], expected[i].local_copy);
    EXPECT_EQ(view["history"][i]["localPicture"], expected[i].local_picture);
  }
}

TEST(View, SigningInShowsUntilASessionIsHeld) {
  AppState state{Store{}};
  state.signing_in = true;
  EXPECT_EQ(nlohmann::json::parse(view_json(state))["account"]["state"], "signingIn");
}

TEST(View, FiftyItemsNewestFirst) {
  Store store;
  // Identical arguments still make 60 separate entries, with ids 1 to 60. The view keeps the
  // newest 50, which are ids 60 down to 11.
  for (int i = 0; i < 60; ++i) add_entry(store, "r", "u", "i", 1, 1, 1, zarn::CaptureMedia::Picture);
  AppState state(std::move(store));
  auto history = nlohmann::json::parse(view_json(state))["history"];
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.front()["id"], 60);
  EXPECT_EQ(history.back()["id"], 11);
  EXPECT_EQ(history.front().size(), 11u);
}

TEST(View, PushSendsTheViewAsStateChanged) {
  // Declared before the App, which holds a pointer to it, so that it is destroyed after the App.
  RecordingEvents events;
  Store store;
  store.open_after = false;
  add_entry(store, "r", "https://x/p", "https://x/p.png", 5, 6, 7, zarn::CaptureMedia::Picture);
  App app(std::move(store), Services{.events = &events}, Config{});
  app.state.registered_ok[0] = true;
  set_notice(app.state, NoticeKind::Problem, "pushed");
  push_view(app);
  // Exactly one event also shows that building the App and setting the notice sent nothing by
  // themselves.
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, "state-changed");
  EXPECT_EQ(
      events.events[0].second,
      R"({"areaShortcut":"Alt+Shift+S","areaShortcutOk":true,"areaShortcutChosen":false,)"
      R"("fullShortcut":"Alt+Shift+F","fullShortcutOk":false,"fullShortcutChosen":false,)"
      R"("videoAvailable":true,"videoSeconds":7,)"
      R"("videoShortcut":"Alt+Shift+V","videoShortcutOk":false,"videoShortcutChosen":false,)"
      R"("annotateShortcut":"Alt+Shift+A","annotateShortcutOk":false,"annotateShortcutChosen":false,)"
      R"("printScreenOk":false,"shortcutsBoundByDesktop":false,"openAfter":false,"keepCopy":true,"uploading":false,"notice":{"kind":"problem","text":"pushed"},)"
      R"("account":{"state":"signedOut","email":"","problem":null},)"
      R"("history":[{"id":1,"url":"https://x/p","imageUrl":"https://x/p.png","width":5,"height":6,"takenAt":7,)"
      R"("video":false,"waiting":false,"localCopy":false,"localPicture":false,"account":""}]})");

  App silent(Store{}, Services{}, Config{});
  push_view(silent);  // no page listening: dropped without harm
}
