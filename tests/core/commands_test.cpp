/*
 * Runs the core commands by name through a command table, as a caller would, and checks their
 * answers, their errors and what they do to the world outside. The fixture links one App to
 * recording fakes for clipboard, opener and events, and to a state file in a temporary folder. A
 * call goes from the table to the command, which works on the App's state and services; the tests
 * then read the fakes, the state in memory and the file on disk. Tests turn on a fake's refusal to
 * reach the failure paths.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/core_commands.h"
#include "core/view.h"
#include "fake_services.h"
#include "temp_folder.h"

using namespace zarn;
using json = nlohmann::json;

class CoreCommands : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, whatever this list says. The folder and
  // the fakes must stay declared before the App, because the initial store asks the folder for its
  // path and the services point at the fakes.
  CoreCommands()
      : app(initial_store(), Services{&clipboard, &opener, &events}, Config{.dashboard_url = "https://dash.example/"}) {
    register_core_commands(table, app);
  }
  Store initial_store() {
    Store store;
    store.path = folder.path() / "state.json";
    // This entry gets id 1, which the tests use as the known capture. Its 4, 3 and 99 come back in
    // the view as width, height and takenAt.
    add_entry(store, "remote-1", "https://z.example/one", "https://z.example/one.png", 4, 3, 99,
              zarn::CaptureMedia::Picture);
    return store;
  }
  CommandResult call(const std::string& name, json args = json::object()) {
    return table.call(name, CommandInput{args});
  }

  TempFolder folder;
  RecordingClipboard clipboard;
  RecordingOpener opener;
  RecordingEvents events;
  App app;
  CommandTable table;
};

TEST_F(CoreCommands, UnknownNameIsNotFound) {
  auto result = call("format_disk");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), command_not_found("format_disk"));
  EXPECT_EQ(table.find("format_disk"), nullptr);
  EXPECT_EQ(table.find("get_view")->thread, CommandThread::EventLoop);
}

TEST_F(CoreCommands, ArgumentsAreCheckedBeforeTheCommandRuns) {
  // Besides missing and wrongly typed values, the rows cover numbers that are no id: a negative
  // one, a fraction, and 18446744073709551616, which is 2 to the power of 64 and so one more than
  // an unsigned 64-bit integer can hold.
  const std::vector<std::pair<std::string, json>> bad{
      {"copy_link", json::object()},
      {"copy_link", json{{"id", -1}}},
      {"copy_link", json{{"id", 1.5}}},
      {"copy_link", json{{"id", "1"}}},
      {"copy_link", json::parse(R"({"id": 18446744073709551616})")},
      {"open_link", json{{"id", nullptr}}},
      {"set_open_after", json{{"open", "yes"}}},
      {"set_open_after", json::object()},
  };
  for (const auto& [name, args] : bad) {
    auto result = call(name, args);
    ASSERT_FALSE(result) << name << " " << args.dump();
    EXPECT_NE(result.error().find("argument"), std::string::npos) << result.error();
  }
  // Raw bytes in place of JSON carry no named arguments, so a command that needs an id must refuse
  // them too.
  EXPECT_FALSE(table.call("copy_link", CommandInput{Bytes{{1, 2, 3}}}));
  // A refusal that came after the work had begun would show here as a copied text, an opened
  // address or a changed setting.
  EXPECT_TRUE(clipboard.texts.empty());
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_TRUE(app.state.store.open_after);
}

TEST_F(CoreCommands, TypedDecodingOfActionsAndChords) {
  CommandInput input{json{{"action", "full"}, {"pressed", {{"ctrl", true}, {"code", "KeyK"}}}}};
  Args args("set_shortcut", input);
  EXPECT_EQ(args.action("action"), Action::Full);
  auto pressed = args.pressed("pressed");
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(pressed->ctrl);
  EXPECT_FALSE(pressed->meta);
  EXPECT_EQ(pressed->code, "KeyK");

  // Each value breaks one rule: the action is spelled with a capital, the first chord lacks its
  // code, and the second has a number where a modifier needs true or false.
  CommandInput bad{json{{"action", "Area"}, {"pressed", {{"ctrl", true}}}, {"flag", {{"code", "KeyK"}, {"alt", 1}}}}};
  Args bad_args("set_shortcut", bad);
  EXPECT_FALSE(bad_args.action("action"));
  EXPECT_FALSE(bad_args.pressed("pressed"));
  EXPECT_FALSE(bad_args.pressed("flag"));
  EXPECT_EQ(Args("x", input).id("missing").error(), "invalid argument \"missing\" for command \"x\": missing");
}

TEST_F(CoreCommands, CopyAndOpenLinks) {
  ASSERT_TRUE(call("copy_link", json{{"id", 1}}));
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{"https://z.example/one"});
  EXPECT_EQ(call("copy_link", json{{"id", 2}}).error(), "That capture is no longer in the list.");
  clipboard.refuse = true;
  // Id 1 is in the list, so this error comes from the clipboard and is passed on as it is.
  EXPECT_EQ(call("copy_link", json{{"id", 1}}).error(), "The clipboard is busy.");

  ASSERT_TRUE(call("open_link", json{{"id", 1}}));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://z.example/one"});
  EXPECT_EQ(call("open_link", json{{"id", 7}}).error(), "That capture is no longer in the list.");
  opener.refuse = true;
  EXPECT_EQ(call("open_link", json{{"id", 1}}).error(), "No browser is set up.");
  EXPECT_TRUE(events.events.empty()) << "copy and open push nothing";

  // A capture waiting to upload has no link to copy or open.
  clipboard.refuse = false;
  opener.refuse = false;
  // The opener fake records an address even when it refuses, as the dashboard test below shows, so
  // the refused attempt above is in the list as well. Comparing with the count taken here shows
  // that the waiting capture adds nothing.
  const std::size_t opened = opener.opened.size();
  const auto waiting = add_waiting_entry(app.state.store, {});
  for (const char* command : {"copy_link", "open_link"}) {
    EXPECT_EQ(call(command, json{{"id", waiting}}).error(), "This capture is not uploaded yet, so it has no link.");
  }
  EXPECT_EQ(clipboard.texts.size(), 1u);
  EXPECT_EQ(opener.opened.size(), opened);
}

TEST_F(CoreCommands, OpenDashboardAlwaysAnswersNull) {
  // The browser refuses, yet the command succeeds with null; the recorded address shows that
  // opening was still tried.
  opener.refuse = true;
  auto result = call("open_dashboard");
  ASSERT_TRUE(result);
  EXPECT_TRUE(std::get<JsonValue>(*result).is_null());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://dash.example/"});
}

TEST_F(CoreCommands, SetOpenAfterSavesAndPushes) {
  ASSERT_TRUE(call("set_open_after", json{{"open", false}}));
  // Reading the file again shows that the value was saved and not just changed in memory.
  EXPECT_FALSE(load_store(app.state.store.path).open_after);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(json::parse(events.events[0].second)["openAfter"], false);
}

TEST_F(CoreCommands, SetOpenAfterWithAReadOnlyFileFailsWithTheSystemText) {
  // The first save puts a file with the old value, true, on disk, so that the last check can tell
  // whether the failed command altered it.
  ASSERT_TRUE(save_store(app.state.store));
  // File permissions do not bind the superuser, so the expected failure needs the test to run as
  // an ordinary user.
  std::filesystem::permissions(app.state.store.path, std::filesystem::perms::owner_read);
  auto result = call("set_open_after", json{{"open", false}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Permission denied");
  // Memory and file now differ: the new false stays in the App, while the file keeps true.
  EXPECT_FALSE(app.state.store.open_after) << "the value stays in memory";
  EXPECT_TRUE(events.events.empty()) << "no push after a failed save";
  EXPECT_TRUE(load_store(app.state.store.path).open_after);
}

TEST_F(CoreCommands, LoginStartIsAskedOfTheDesktopOnAWorker) {
  // Until a login service is set, both commands give the same error.
  for (const char* name : {"get_login_start", "set_login_start"}) {
    EXPECT_EQ(call(name, json{{"on", true}}).error(), "Starting at login is not available on this desktop.") << name;
    EXPECT_EQ(table.find(name)->thread, CommandThread::Worker) << name;
  }
  RecordingLoginStart login_start;
  // The App keeps only this pointer, so the fake has to live until the last call of the test.
  app.services.login_start = &login_start;
  // It reads the result without checking it, so use it only for calls that must succeed.
  auto answer = [](const CommandResult& result) { return std::get<JsonValue>(*result).dump(); };

  EXPECT_EQ(answer(call("get_login_start")), R"({"on":false})");
  EXPECT_EQ(answer(call("set_login_start", json{{"on", true}})), R"({"on":true})");
  EXPECT_EQ(answer(call("get_login_start")), R"({"on":true})");
  EXPECT_EQ(answer(call("set_login_start", json{{"on", false}})), R"({"on":false})");
  EXPECT_FALSE(call("set_login_start", json{{"on", "yes"}}));
  // Just the two valid changes are recorded, in order; the queries and the wrongly typed "yes"
  // never asked the desktop to change anything.
  EXPECT_EQ(login_start.asked,
            (std::vector{zarn::platform::LoginStartState::On, zarn::platform::LoginStartState::Off}));

  login_start.refuse = true;
  auto refused = call("set_login_start", json{{"on", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not turn on starting at login: Not a directory.");
  // After the refusal the answer is still off, so the command does not report the wish as the
  // state.
  EXPECT_EQ(answer(call("get_login_start")), R"({"on":false})");
  EXPECT_TRUE(events.events.empty()) << "the setting is not part of the view";
}

TEST_F(CoreCommands, DismissNoticeClearsAndPushesEvenWithoutANotice) {
  set_notice(app.state, NoticeKind::Info, "hello");
  ASSERT_TRUE(call("dismiss_notice"));
  ASSERT_TRUE(call("dismiss_notice"));
  // The second call finds no notice to clear but pushes all the same, hence two events.
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(json::parse(events.events[1].second)["notice"], nullptr);
}

TEST_F(CoreCommands, GetViewAnswersTheView) {
  auto result = call("get_view");
  ASSERT_TRUE(result);
  // The fixture's state: the defaults and one picture in the list. The answer keeps the view's key order.
  EXPECT_EQ(std::get<JsonValue>(*result).dump(),
            R"({"areaShortcut":"Alt+Shift+S","areaShortcutOk":false,"areaShortcutChosen":false,)"
            R"("fullShortcut":"Alt+Shift+F","fullShortcutOk":false,"fullShortcutChosen":false,)"
            R"("videoAvailable":true,"videoSeconds":7,)"
            R"("videoShortcut":"Alt+Shift+V","videoShortcutOk":false,"videoShortcutChosen":false,)"
            R"("annotateShortcut":"Alt+Shift+A","annotateShortcutOk":false,"annotateShortcutChosen":false,)"
            R"("printScreenOk":false,"shortcutsBoundByDesktop":false,"openAfter":true,"keepCopy":true,)"
            R"("uploading":false,"notice":null,)"
            R"("account":{"state":"signedOut","email":"","problem":null},)"
            R"("history":[{"id":1,"url":"https://z.example/one","imageUrl":"https://z.example/one.png",)"
            R"("width":4,"height":3,"takenAt":99,"video":false,"waiting":false,"localCopy":false,)"
            R"("localPicture":false,"account":""}]})");
}
