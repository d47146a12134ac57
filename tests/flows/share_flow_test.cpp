// Sharing a finished picture against a real zarn-cloud, with the clipboard,
// the browser and the windows replaced by recorders.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "capture/capture_flows.h"
#include "capture/capture_upload.h"
#include "capture/outbox.h"
#include "capture/screenshot_share.h"
#include "flow_support.h"

namespace zarn::flows_test {
namespace {

using json = nlohmann::json;

// Decodes the capture's PNG to RGBA bytes. A failed decode is recorded as a test failure and gives
// an empty vector, so the caller's comparison goes on without reading a value that is not there.
// An ASSERT would not compile here, because it needs a function returning void.
std::vector<std::uint8_t> rgba_of(const platform::Capture& capture) {
  auto decoded = image::decode_png_rgba(capture.png);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? decoded->pixels : std::vector<std::uint8_t>{};
}

class Sharing : public CloudFlowTest {};

TEST_F(Sharing, SignedInTheLinkIsCopiedListedSavedAndServesExactlyThePicture) {
  sign_in();
  // Both rounds run on the same program state, so the requests and opened links are checked as
  // growth over a count taken before the share, and the list must hold two entries once the loop
  // is over.
  for (const bool open_after : {true, false}) {
    SCOPED_TRACE(open_after ? "open-after on" : "open-after off");
    app->state.store.open_after = open_after;
    const auto capture = pattern_capture(301, 157, open_after ? 1u : 2u);
    const std::size_t requests_before = peer.requests().size();
    const std::size_t opened_before = opener.opened.size();
    // The two clock readings bracket the share, and the entry's time must lie between them. The
    // bounds are inclusive because the whole share can fall within one millisecond.
    const std::uint64_t before = now_millis();
    share_screenshot(*app, capture);
    const std::uint64_t after = now_millis();

    const auto list = history();
    ASSERT_FALSE(list.empty());
    const Entry& entry = list.front();
    EXPECT_EQ(entry.width, 301u);
    EXPECT_EQ(entry.height, 157u);
    EXPECT_FALSE(entry.video);
    EXPECT_GE(entry.taken_at, before);
    EXPECT_LE(entry.taken_at, after);
    ASSERT_FALSE(clipboard.texts.empty());
    EXPECT_EQ(clipboard.texts.back(), entry.url);
    EXPECT_TRUE(entry.url.starts_with(peer.url() + "/s/")) << entry.url;
    EXPECT_EQ(notice(), (Notice{NoticeKind::Info, "Link copied. Paste it anywhere to share the screenshot."}));

    // Announce, send, confirm: in that order, with the picture's own numbers.
    const auto requests = peer.requests();
    // Fatal on a mismatch, since the lines below index requests_before, +1 and +2. With 3 earlier
    // requests the total must be 6, and the announcement, the file and the confirmation are at 3,
    // 4 and 5.
    ASSERT_EQ(requests.size(), requests_before + 3);
    const auto& start = requests[requests_before];
    EXPECT_EQ(start.method + " " + start.target, "POST /v1/captures");
    // The body is compared as parsed JSON, so key order and spacing do not matter, but an extra or
    // missing key fails. Its takenAt must equal the listed entry's, which ties the announced time
    // to the one in the history.
    EXPECT_EQ(json::parse(start.body),
              (json{{"bytes", capture.png.size()}, {"height", 157}, {"takenAt", entry.taken_at}, {"width", 301}}));
    EXPECT_EQ(requests[requests_before + 1].method, "POST");
    EXPECT_TRUE(requests[requests_before + 1].target.starts_with("/upload"));
    EXPECT_EQ(requests[requests_before + 2].method + " " + requests[requests_before + 2].target,
              "PUT /v1/captures/" + entry.remote_id);

    int status = 0;
    const std::string served = http_get(entry.image_url, &status);
    EXPECT_EQ(status, 200);
    // The service must return the PNG byte for byte, not merely an equal picture. The comparison
    // sits inside EXPECT_TRUE so that a mismatch prints a size instead of the binary content.
    EXPECT_TRUE(served == std::string(capture.png.begin(), capture.png.end())) << served.size() << " bytes served";

    // The saved file and the view both lead with the new entry.
    const Store saved = load_store(app->state.store.path);
    ASSERT_FALSE(saved.history.empty());
    EXPECT_EQ(saved.history.front(), entry);
    const json shown = view();
    // The whole object is compared, so a field added to the view or dropped from it fails here
    // too.
    EXPECT_EQ(shown["history"][0], (json{{"id", entry.id},
                                         {"url", entry.url},
                                         {"imageUrl", entry.image_url},
                                         {"width", 301},
                                         {"height", 157},
                                         {"takenAt", entry.taken_at},
                                         {"video", false},
                                         {"waiting", false},
                                         {"localCopy", false},
                                         {"localPicture", false},
                                         {"account", ""}}));
    EXPECT_EQ(shown["notice"],
              (json{{"kind", "info"}, {"text", "Link copied. Paste it anywhere to share the screenshot."}}));

    if (open_after) {
      ASSERT_EQ(opener.opened.size(), opened_before + 1);
      EXPECT_EQ(opener.opened.back(), entry.url);
    } else {
      EXPECT_EQ(opener.opened.size(), opened_before);
    }
  }
  EXPECT_EQ(history().size(), 2u);
  // A successful share puts only the link on the clipboard; the picture itself is the fallback for
  // when there is no link.
  EXPECT_TRUE(clipboard.images.empty());
  // Success leaves the main window as it was, whoever asked.
  EXPECT_TRUE(windows.seen().empty());
  // The list showed "Uploading…" while the picture travelled.
  bool saw_uploading = false;
  // Views from both rounds are searched and one with the flag on is enough, because the flag is
  // expected only while a picture is being sent.
  for (const auto& v : events.views()) saw_uploading = saw_uploading || json::parse(v)["uploading"] == true;
  EXPECT_TRUE(saw_uploading);
}

// A refusing clipboard records nothing and changes only the notice: the entry is still listed and
// its link still opened. The test does not set open_after, so the last expectation relies on the
// fixture's store starting with it on.
TEST_F(Sharing, ALinkTheClipboardRefusesIsStillListed) {
  sign_in();
  clipboard.refuse = true;
  share_screenshot(*app, pattern_capture(40, 30, 3));
  ASSERT_EQ(history().size(), 1u);
  EXPECT_TRUE(clipboard.texts.empty());
  EXPECT_EQ(notice(), (Notice{NoticeKind::Info, "The screenshot is online. Copy its link from the list below."}));
  EXPECT_EQ(opener.opened, std::vector<std::string>{history().front().url});
}

TEST_F(Sharing, AFailedHistorySaveOnlyWritesTheDiagnosticLine) {
  sign_in();
  // The list is saved once first so that the file exists, can be made read-only and has known
  // content to compare with afterwards.
  ASSERT_TRUE(save_store(app->state.store).has_value());
  // The file replacement refuses a file without the owner's write bit, even for root.
  ASSERT_EQ(::chmod(app->state.store.path.c_str(), 0444), 0);
  const std::string file_before = read_file(app->state.store.path);

  ::testing::internal::CaptureStderr();
  // Only the share runs while stderr is captured, and the text is compared exactly, so a second
  // line or any other output from the share would fail. The user still gets the normal notice and
  // link, and the old file must stay byte for byte as it was.
  share_screenshot(*app, pattern_capture(40, 30, 4));
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(errors, std::string("could not save the list of captures: ") + std::strerror(EACCES) + "\n");
  EXPECT_EQ(notice(), (Notice{NoticeKind::Info, "Link copied. Paste it anywhere to share the screenshot."}));
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{history().front().url});
  EXPECT_EQ(read_file(app->state.store.path), file_before);
}

// Every way of ending up without a link, and what the user is told.
TEST_F(Sharing, WithoutALinkThePictureGoesToTheClipboardAndTheMainWindowShows) {
  const std::string nowhere = closed_address();
  // The rows are filled by position, and the flags at the end default to false so that a row can
  // stop early. The history checks test session_ends before waits, so a row should not set both.
  // withdrawn is independent of them: "upload refused" sets it together with waits.
  struct Case {
    std::string name;
    std::function<void()> setup;
    bool clipboard_refuses = false;
    NoticeKind kind;
    std::string message;
    bool session_ends = false;
    bool withdrawn = false;  // the announced capture is deleted on the service
    bool waits = false;      // the service could not take it now: it waits in the outbox
  };
  // The setup functions run only when the loop calls them, after app has been replaced, so
  // self.app is then the fresh program of the case at hand and not the one that existed when the
  // table was built.
  auto& self = *this;
  const std::vector<Case> cases{
      {"signed out", [] {}, false, NoticeKind::Info, "Sign in to get a link you can share."},
      {"signed out, clipboard busy", [] {}, true, NoticeKind::Info, "Sign in to get a link you can share."},
      {"stored session refused", [&] { (void)self.credentials.write("session", "not-a-token"); }, false,
       NoticeKind::Problem, "Your session ended, so there is no link.", true},
      {"identity service unreachable",
       [&] {
         self.sign_in();
         // Dropping the session from memory after signing in makes the share turn to the identity
         // service again, at the address made unreachable on the next line. This is also why the
         // waiting entry is expected to have no account.
         self.app->state.session.reset();
         self.app->config.identity_url = nowhere;
       },
       false, NoticeKind::Problem, "Could not reach ZARN, so there is no link.", false, false, true},
      {"capture service unreachable",
       [&] {
         self.sign_in();
         self.app->config.service_url = nowhere + "/v1";
       },
       false, NoticeKind::Problem, "Could not upload the screenshot.", false, false, true},
      {"session revoked before the upload", [&] { self.revoke(self.sign_in().access_token); }, false,
       NoticeKind::Problem, "Your session ended, so there is no link.", true},
      {"session revoked while the file travels",
       [&] {
         self.peer.set_token_to_revoke(self.sign_in().access_token);
         self.peer.set_rule([](const testing::ScriptedRequest& r) {
           // The token is revoked only when the file's request arrives, so the announcement before
           // it still goes through with a valid session. The case above revokes the token before
           // anything is sent.
           return r.target.starts_with("/upload") ? Turn::RevokeThenForward : Turn::Forward;
         });
       },
       false, NoticeKind::Problem, "Your session ended, so there is no link.", true},
      {"upload refused",
       [&] {
         self.sign_in();
         self.peer.set_rule([](const testing::ScriptedRequest& r) {
           return r.target.starts_with("/upload") ? Turn::Fail : Turn::Forward;
         });
       },
       false, NoticeKind::Problem, "Could not upload the screenshot.", false, true, true},
      {"upload refused for good",
       [&] {
         self.sign_in();
         self.peer.set_rule([](const testing::ScriptedRequest& r) {
           // Refuse and the Fail of the case above both make the program withdraw the announced
           // capture, but only Fail leaves the picture waiting in the list. After Refuse the list
           // holds just the earlier entry.
           return r.target.starts_with("/upload") ? Turn::Refuse : Turn::Forward;
         });
       },
       false, NoticeKind::Problem, "Could not upload the screenshot.", false, true},
      {"confirmation refused",
       [&] {
         self.sign_in();
         // The confirmation is the only PUT of a share, so the announcement and the file are both
         // forwarded before this one fails. Unlike a failed upload, the picture waits here without
         // the announced capture being deleted.
         self.peer.set_rule(
             [](const testing::ScriptedRequest& r) { return r.method == "PUT" ? Turn::Fail : Turn::Forward; });
       },
       false, NoticeKind::Problem, "Could not upload the screenshot.", false, false, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh program state for each case, with one earlier capture in its list.
    app = std::make_unique<App>(fresh_store(), Services{&clipboard, &opener, &events, &windows, nullptr, &credentials},
                                Config{peer.url() + "/v1", service->base_url(), build::client_id, ""});
    // The earlier entry lets the size of the list tell the outcomes apart: 0 when the session
    // ended and the list was cleared, 2 when the new picture waits, and 1 when nothing was added.
    add_entry(app->state.store, "earlier", "http://127.0.0.1:1/s/e", "http://127.0.0.1:1/s/e/image", 1, 1, 1,
              zarn::CaptureMedia::Picture);
    // The credentials are cleared before setup runs, because setup may store a session that has to
    // last into the share.
    credentials.values.clear();
    clipboard = RecordingClipboard{};
    // Set after the assignment above, which puts a new recorder in place and would otherwise undo
    // the refusal.
    clipboard.refuse = c.clipboard_refuses;
    windows.calls.clear();
    peer.set_rule(nullptr);
    // Counted before setup, so a request that setup sent through the peer would appear among the
    // lines checked below and break the exact count of three for a withdrawn capture.
    const std::size_t requests_before = peer.requests().size();
    c.setup();
    // Taken after setup, so that what setup stored is the baseline: where the session neither ends
    // nor leaves a picture waiting, the share must leave the stored credentials untouched.
    const auto stored_before = credentials.snapshot();
    const auto capture = pattern_capture(64, 48, 7);

    share_screenshot(*app, capture);

    // The notice is built from up to three parts: the reason, the promise to send it later if the
    // picture waits, and the clipboard sentence if the copy succeeded. "signed out, clipboard
    // busy" therefore gets the reason alone.
    const std::string suffix = c.clipboard_refuses ? "" : " The screenshot is on your clipboard, ready to paste.";
    const std::string kept = c.waits ? kept_for_later : "";
    EXPECT_EQ(notice(), (Notice{c.kind, c.message + kept + suffix}));
    EXPECT_TRUE(clipboard.texts.empty());
    if (c.clipboard_refuses) {
      EXPECT_TRUE(clipboard.images.empty());
    } else {
      ASSERT_EQ(clipboard.images.size(), 1u);
      EXPECT_EQ(clipboard.images[0].width, 64u);
      EXPECT_EQ(clipboard.images[0].height, 48u);
      // The clipboard receives decoded pixels and not the PNG, so the capture is decoded for the
      // comparison.
      EXPECT_TRUE(clipboard.images[0].pixels == rgba_of(capture));
    }
    EXPECT_EQ(windows.seen(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    EXPECT_TRUE(opener.opened.empty());

    // An ended session empties the list, the earlier entry included, and removes the session from
    // memory and from the stored credentials. It also leaves a message for the account, apart from
    // the notice about the picture.
    if (c.session_ends) {
      EXPECT_TRUE(history().empty());
      EXPECT_EQ(account_problem(), std::optional<std::string>("Your session ended. Please sign in again."));
      EXPECT_FALSE(has_session());
      EXPECT_TRUE(credentials.snapshot().empty());
    } else if (c.waits) {
      ASSERT_EQ(history().size(), 2u);
      EXPECT_TRUE(history().front().waiting);
      // Without a session in memory the account is not known until the upload.
      EXPECT_EQ(history().front().account, c.name == "identity service unreachable" ? "" : test_email);
      EXPECT_EQ(history().back().remote_id, "earlier");
    } else {
      ASSERT_EQ(history().size(), 1u);
      EXPECT_EQ(history().front().remote_id, "earlier");
      EXPECT_EQ(account_problem(), std::nullopt);
      EXPECT_EQ(credentials.snapshot(), stored_before);
    }

    const auto requests = peer.requests();
    std::vector<std::string> lines;
    for (std::size_t i = requests_before; i < requests.size(); ++i) {
      // Keeps the method and the path without the query, so "/upload?a=1" becomes "/upload".
      // Without a question mark find gives npos and substr keeps the whole target.
      lines.push_back(requests[i].method + " " + requests[i].target.substr(0, requests[i].target.find('?')));
    }
    if (c.withdrawn) {
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], "POST /v1/captures");
      EXPECT_EQ(lines[1], "POST /upload");
      ASSERT_TRUE(lines[2].starts_with("DELETE /v1/captures/")) << lines[2];
      // The service has forgotten it: deleting it again finds nothing.
      const std::string id = lines[2].substr(std::string("DELETE /v1/captures/").size());
      // Goes straight to the service instead of through the peer, where this case's rule would
      // still be in force.
      httplib::Client direct(service->base_url());
      std::string token;
      {
        // The token is copied under the lock, which is released before the request, so the mutex
        // is not held while waiting for the network. The withdrawn cases all keep their session,
        // so there is one to read.
        std::lock_guard lock(app->state.session_mutex);
        token = app->state.session->access_token;
      }
      auto again = direct.Delete("/v1/captures/" + id, {{"Authorization", "Bearer " + token}});
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status, 404);
    } else {
      for (const auto& line : lines) EXPECT_FALSE(line.starts_with("DELETE")) << line;
    }
  }
}

// A refusing opener still records the link it was given, so the list of opened links shows that
// the attempt was made. Its failure must change neither the notice nor the clipboard nor the
// windows.
TEST_F(Sharing, ALinkTheBrowserCannotOpenIsIgnored) {
  sign_in();
  app->state.store.open_after = true;
  opener.refuse = true;
  share_screenshot(*app, pattern_capture(32, 16, 3));
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(opener.opened, (std::vector<std::string>{history().front().url}));
  EXPECT_EQ(notice(), (Notice{NoticeKind::Info, "Link copied. Paste it anywhere to share the screenshot."}));
  EXPECT_EQ(clipboard.texts, (std::vector<std::string>{history().front().url}));
  EXPECT_TRUE(windows.seen().empty());
}

TEST_F(Sharing, APictureThatCannotBeDecodedLeavesOnlyTheMessage) {
  const std::vector<std::uint8_t> not_png{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  // The fallback is called directly with bytes that are no PNG. With nothing to put on the
  // clipboard, the notice must leave out the sentence that says the picture is there, but the main
  // window is still brought to the front.
  clipboard_fallback(*app, NoticeKind::Problem, "Could not upload the screenshot.", not_png);
  EXPECT_TRUE(clipboard.images.empty());
  EXPECT_EQ(notice(), (Notice{NoticeKind::Problem, "Could not upload the screenshot."}));
  EXPECT_EQ(windows.seen(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

}  // namespace
}  // namespace zarn::flows_test

namespace zarn::flows_test {
namespace {

// Presses, tray items and buttons while a capture runs: each is dropped before
// it touches anything (a started capture clears the notice at once).
TEST(StartCapture, ARequestWhileACaptureRunsIsDropped) {
  TempFolder folder;
  RecordingClipboard clipboard;
  RecordingOpener opener;
  CountingEvents events;
  RecordingWindows windows;
  Store store;
  store.path = folder.path() / "state.json";
  App app(std::move(store), Services{&clipboard, &opener, &events, &windows, nullptr, nullptr}, Config{});
  // The flag is set by hand, so no capture is really running and nothing clears it. All twelve
  // pairs of kind and trigger must find it set and leave it set.
  app.state.capturing = true;
  set_notice(app.state, NoticeKind::Problem, "An earlier notice.");

  CaptureFlows flows(app);
  for (const auto trigger : {CaptureTrigger::Shortcut, CaptureTrigger::Tray, CaptureTrigger::Window}) {
    for (const auto kind : {CaptureKind::Area, CaptureKind::Full, CaptureKind::Video, CaptureKind::Annotate}) {
      flows.start(kind, trigger);
      EXPECT_TRUE(app.state.capturing);
      std::lock_guard lock(app.state.notice_mutex);
      EXPECT_EQ(app.state.notice, (Notice{NoticeKind::Problem, "An earlier notice."}));
    }
  }
  EXPECT_TRUE(events.views().empty());
  EXPECT_TRUE(windows.seen().empty());

  // While the editor holds the capture, each request brings it to the front
  // instead, so that the user sees why nothing starts.
  windows.editor_open = true;
  for (const auto trigger : {CaptureTrigger::Shortcut, CaptureTrigger::Tray, CaptureTrigger::Window}) {
    flows.start(CaptureKind::Area, trigger);
    EXPECT_TRUE(app.state.capturing);
  }
  EXPECT_EQ(windows.seen(), std::vector<std::string>(3, "focus editor"));
  EXPECT_TRUE(events.views().empty());
}

// A failure is a problem notice and brings the main window back whoever asked;
// a cancel brings it back only to the window that hid it. The tray's menu and
// the main window get time to leave the screen before the branch runs.
TEST(StartCapture, FailedOrCancelledCaptureForEachTrigger) {
  using namespace std::chrono_literals;
  const std::vector<std::string> shown{"show main", "unminimize main", "focus main"};
  struct Case {
    CaptureTrigger trigger;
    bool fails;
    std::chrono::milliseconds wait_before_branch;
    std::vector<std::string> windows;
  };
  const std::vector<std::string> hidden_then_shown{"hide main", "show main", "unminimize main", "focus main"};
  const std::vector<Case> cases{
      {CaptureTrigger::Shortcut, true, 0ms, shown},
      {CaptureTrigger::Tray, true, 250ms, shown},
      {CaptureTrigger::Window, true, 400ms, hidden_then_shown},
      {CaptureTrigger::Shortcut, false, 0ms, {}},
      {CaptureTrigger::Tray, false, 250ms, {}},
      {CaptureTrigger::Window, false, 400ms, hidden_then_shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.trigger)) + (c.fails ? " failed" : " cancelled"));
    CountingEvents events;
    RecordingWindows windows;
    App app(Store{}, Services{nullptr, nullptr, &events, &windows, nullptr, nullptr}, Config{});
    CaptureFlows flows(app);
    std::chrono::steady_clock::time_point branch_ran;
    // The branch captures this round's locals by reference, so the round must not end before it
    // has run; waiting for the view event below ensures that.
    flows.add_branch(CaptureKind::Full, [&] {
      branch_ran = std::chrono::steady_clock::now();
      return c.fails ? platform::CaptureOutcome::failed("The screen could not be read.")
                     : platform::CaptureOutcome::cancelled();
    });
    const auto started = std::chrono::steady_clock::now();
    flows.start(CaptureKind::Full, c.trigger);
    // The first view event marks the end of the capture. The checks follow without further
    // waiting, so the flag, the notice and the window calls must all be settled before that event
    // is sent.
    ASSERT_TRUE(events.wait_for(1));

    EXPECT_FALSE(app.state.capturing);
    std::optional<Notice> notice;
    {
      std::lock_guard lock(app.state.notice_mutex);
      notice = app.state.notice;
    }
    if (c.fails) {
      EXPECT_EQ(notice, (Notice{NoticeKind::Problem, "The screen could not be read."}));
    } else {
      EXPECT_EQ(notice, std::nullopt);
    }
    EXPECT_EQ(windows.seen(), c.windows);
    // A lower bound only: the wait happened, however slow the machine.
    EXPECT_GE(branch_ran - started, c.wait_before_branch);
  }
}

// Shares finishing at once go through the program's own lock on the list, the
// one the view takes too: no identifier twice, none lost, every view drawn
// whole while they run, and the file ends as the list in memory.
TEST(RecordShared, ThreadsRecordingAtOnceGetDistinctIdentifiersAndAllAreSaved) {
  TempFolder folder;
  Store store;
  store.path = folder.path() / "state.json";
  // Services is empty, so there is nothing to open links with; with this off, the test exercises
  // only the list and its file.
  store.open_after = false;
  App app(std::move(store), Services{}, Config{});
  const std::vector<std::uint8_t> bytes(16, 7);
  constexpr std::uint64_t threads = 4;
  constexpr std::uint64_t per_thread = 100;
  std::atomic<bool> recording = true;
  std::atomic<int> bad_views = 0;
  std::thread viewer([&] {
    while (recording) {
      // Parsing without exceptions turns broken text into a discarded value that can be counted.
      // An exception leaving this thread would end the whole test program.
      const json view = json::parse(view_json(app.state), nullptr, false);
      std::set<std::uint64_t> ids;
      if (!view.is_discarded()) {
        for (const auto& item : view["history"]) ids.insert(item["id"].get<std::uint64_t>());
      }
      // The set drops repeated identifiers, so a size below the list's means that two entries in
      // one view shared an identifier. The view must not exceed max_history at any moment either,
      // not even briefly while an entry is added.
      if (view.is_discarded() || ids.size() != view["history"].size() || ids.size() > max_history) ++bad_views;
    }
  });
  auto record_many = [&](std::uint64_t who) {
    for (std::uint64_t i = 0; i < per_thread; ++i) {
      // The name combines thread and round, such as "2-17", so the 400 captures are distinct and
      // one recorded twice would show up in remote_ids.
      const std::string id = std::to_string(who) + "-" + std::to_string(i);
      cloud::Started started{id, "https://z.example/s/" + id, "https://z.example/s/" + id + "/image", {}, {}};
      record_shared(app, started, SharedFile{bytes, cloud::Metadata{bytes.size(), 2, 3, 4, {}}},
                    SharedTexts{"copied", "listed"});
    }
  };
  std::vector<std::thread> recorders;
  for (std::uint64_t who = 0; who < threads; ++who) recorders.emplace_back(record_many, who);
  for (auto& recorder : recorders) recorder.join();
  // Cleared only after the recorders have finished, so the viewer keeps drawing for as long as
  // entries are being added.
  recording = false;
  viewer.join();

  EXPECT_EQ(bad_views, 0);
  // Read without the lock, which is fine only because every thread has been joined by now.
  const Store& held = app.state.store;
  // next_id holds the last identifier given out, not the first free one: after 4 x 100 captures it
  // is 400, which is also the highest identifier in the list.
  EXPECT_EQ(held.next_id, threads * per_thread);
  ASSERT_EQ(held.history.size(), max_history);
  std::set<std::uint64_t> ids;
  std::set<std::string> remote_ids;
  for (const auto& entry : held.history) {
    ids.insert(entry.id);
    remote_ids.insert(entry.remote_id);
  }
  // The fifty newest, each capture once.
  EXPECT_EQ(ids.size(), max_history);
  // The identifiers kept have no gap: max_history distinct values that end at 400 must start at
  // 400 - max_history + 1, which is 351 for a list of fifty.
  EXPECT_EQ(*ids.begin(), threads * per_thread - max_history + 1);
  EXPECT_EQ(*ids.rbegin(), threads * per_thread);
  EXPECT_EQ(remote_ids.size(), max_history);
  for (std::size_t i = 1; i < held.history.size(); ++i) EXPECT_GT(held.history[i - 1].id, held.history[i].id);
  EXPECT_EQ(load_store(held.path).history, held.history);
  EXPECT_EQ(read_file(held.path), store_text(held));
}

}  // namespace
}  // namespace zarn::flows_test

namespace zarn::flows_test {
namespace {

// Keeps each text and only the size of its picture. The mutex is there because notify may be
// called from the thread that runs the capture while the test reads the lists.
struct RecordingNotifier : platform::Notifier {
  void notify(const std::string& text, std::span<const std::uint8_t> picture) override {
    std::lock_guard lock(mutex);
    texts.push_back(text);
    pictures.push_back(picture.size());
  }
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::size_t> pictures;
};

// The notice of a capture goes to the desktop too when the main window is out
// of sight at its end, whoever started it: a capture from the window hides
// the window, and only a failure brings it back.
TEST(StartCapture, ANoticeTheUserCannotSeeAlsoGoesToTheDesktop) {
  enum class Window { Shown, Hidden, Covered };
  enum class Ends { WithNotice, Cancelled, Failed };
  struct Case {
    CaptureTrigger trigger;
    Window window;
    Ends ends;
    bool notified;
  };
  const std::vector<Case> cases{
      {CaptureTrigger::Shortcut, Window::Hidden, Ends::WithNotice, true},
      {CaptureTrigger::Tray, Window::Hidden, Ends::WithNotice, true},
      {CaptureTrigger::Shortcut, Window::Shown, Ends::WithNotice, false},
      // Open behind another program's window, its notice reaches no one.
      {CaptureTrigger::Shortcut, Window::Covered, Ends::WithNotice, true},
      {CaptureTrigger::Window, Window::Shown, Ends::WithNotice, true},
      {CaptureTrigger::Window, Window::Shown, Ends::Failed, false},
      {CaptureTrigger::Shortcut, Window::Hidden, Ends::Failed, false},
      {CaptureTrigger::Shortcut, Window::Hidden, Ends::Cancelled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.trigger)) + " window " + std::to_string(static_cast<int>(c.window)));
    CountingEvents events;
    RecordingWindows windows;
    // A covered window counts as shown as well: Covered sets both flags, Hidden clears main_shown,
    // and Shown leaves the window open with nothing over it.
    windows.main_shown = c.window != Window::Hidden;
    windows.main_covered = c.window == Window::Covered;
    RecordingNotifier notifier;
    Services services{nullptr, nullptr, &events, &windows, nullptr, nullptr};
    services.notifier = &notifier;
    App app(Store{}, services, Config{});
    CaptureFlows flows(app);
    // As a video ends: its branch shares and leaves its notice.
    flows.add_branch(CaptureKind::Video, [&] {
      if (c.ends == Ends::Cancelled) return platform::CaptureOutcome::cancelled();
      if (c.ends == Ends::Failed) return platform::CaptureOutcome::failed("The recording stopped.");
      set_notice(app.state, NoticeKind::Info, "Link copied. Paste it anywhere to share the video.");
      return platform::CaptureOutcome::finished();
    });
    flows.start(CaptureKind::Video, c.trigger);
    ASSERT_TRUE(events.wait_for(1));
    // There is no separate wait for the notifier, so the desktop notice has to be sent before the
    // view event that ended the wait above. Sent later, it could be missed by either branch below.
    std::lock_guard lock(notifier.mutex);
    if (c.notified) {
      EXPECT_EQ(notifier.texts, std::vector<std::string>{"Link copied. Paste it anywhere to share the video."});
      // A video's notice carries no picture, so the notifier gets an empty span, recorded as size
      // 0.
      EXPECT_EQ(notifier.pictures, std::vector<std::size_t>{0});
    } else {
      EXPECT_TRUE(notifier.texts.empty());
    }
  }
}

}  // namespace
}  // namespace zarn::flows_test
