// Keeping every capture: the copy in Pictures, the outbox that waits for the
// service and uploads once it answers, against a real zarn-cloud.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "capture/kept_capture_commands.h"
#include "capture/outbox.h"
#include "capture/pictures_copy.h"
#include "capture/remove_capture.h"
#include "capture/screenshot_share.h"
#include "flow_support.h"
#include "video/video_share.h"

namespace zarn::flows_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records notifications instead of showing them. The outbox uploader calls it from the background
// while the test thread reads, so each method takes the mutex.
struct LockedNotifier : platform::Notifier {
  void notify(const std::string& text, std::span<const std::uint8_t> picture) override {
    std::lock_guard lock(mutex);
    // Only the picture's size is kept, as the span merely borrows the caller's bytes. A test
    // compares it with the size of the PNG it captured.
    notes.emplace_back(text, picture.size());
  }
  void notify_with_action(const std::string& text, std::span<const std::uint8_t> picture,
                          platform::NotificationAction action) override {
    // notify takes the mutex and releases it before the next line takes it again. Locking first
    // would deadlock, since std::mutex cannot be locked twice by one thread.
    notify(text, picture);
    std::lock_guard lock(mutex);
    actions.push_back(std::move(action));
  }
  // Public and read without the lock, so a test must end the uploader before it looks here.
  std::vector<platform::NotificationAction> actions;
  // Returns a copy made under the lock, so the caller can go through it while further notes
  // arrive.
  std::vector<std::pair<std::string, std::size_t>> seen() {
    std::lock_guard lock(mutex);
    return notes;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::size_t>> notes;
};

// The user's answer in the file chooser, and the names it was offered.
struct ChosenPlace : platform::FileChooser {
  std::expected<std::optional<fs::path>, std::string> choose_save_path(const std::string& suggested) override {
    offered.push_back(suggested);
    return answer;
  }
  // Empty stands for a user who cancels the chooser, which is a successful answer and not an
  // error.
  std::optional<fs::path> answer;
  std::vector<std::string> offered;
};

// Enough of an MP4 for the service's check of what a video opens with.
std::vector<std::uint8_t> small_mp4() {
  std::vector<std::uint8_t> bytes{0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                  0, 0, 2, 0,  'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
  // The opening bytes stay and one repeated byte fills the rest up to 4096, so there are no real
  // frames behind the header.
  bytes.resize(4096, 0x5a);
  return bytes;
}

// Files and HTTP answers are read as strings here, so picture bytes are turned into one for the
// comparison.
std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Lists a folder in sorted order, as directory iteration promises none. With the error_code
// overload a missing folder gives an empty list instead of throwing, so "no files" also holds for
// a folder that was never made.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) found.push_back(item.path());
  std::sort(found.begin(), found.end());
  return found;
}

// Fixture for captures that are kept and uploaded later. The app talks to the service through the
// peer, whose rule decides whether a request is forwarded or fails. A test takes captures while
// the rule fails them, then starts an uploader, lifts the rule with set_rule(nullptr) and looks at
// the history, the outbox folder and the notifier. No uploader runs unless a test makes one.
class Keeping : public CloudFlowTest {
 protected:
  void SetUp() override {
    // The base goes first, because remake_app reads the peer's and the service's addresses. The
    // App is then replaced by one that has this fixture's notifier, chooser and folders.
    CloudFlowTest::SetUp();
    remake_app(fresh_store());
  }

  // A program start: a new state from what is on disk, with short retry delays.
  void remake_app(Store store) {
    // The uploader works on *app in the background, so it must end before the assignment below
    // destroys the old App.
    uploader.reset();
    Services services{&clipboard, &opener, &events, &windows, nullptr, &credentials};
    services.notifier = &notifier;
    services.file_chooser = &chooser;
    // The API address is the peer's, not the service's, so that a rule can fail uploads and the
    // peer's request list can count them.
    Config config{peer.url() + "/v1", service->base_url(), build::client_id, ""};
    config.pictures_folder = pictures();
    // The fixed sleeps of 150 and 200 ms in the tests count on these delays: longer ones could let
    // a test pass before the uploader has tried at all.
    config.outbox_first_delay = 50ms;
    config.outbox_longest_delay = 200ms;
    app = std::make_unique<App>(std::move(store), services, config);
  }

  fs::path pictures() const { return folder.path() / "Pictures"; }
  fs::path outbox() const { return folder.path() / "outbox"; }

  void service_down() {
    // Sign-in requests still go through, so a test can sign in again while uploads fail.
    peer.set_rule(
        [](const testing::ScriptedRequest& r) { return r.target.starts_with("/oauth2") ? Turn::Forward : Turn::Fail; });
  }

  // The guard only stops a broken uploader from hanging the test.
  bool wait_until_uploaded(std::uint64_t id) {
    for (auto give_up = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < give_up;) {
      // The store lock is held only inside this lambda. Keeping it during the sleep would block
      // the uploader from writing the very change awaited here.
      auto entry = [&] {
        std::lock_guard lock(app->state.store_mutex);
        return find_entry(app->state.store, id);
      }();
      // An entry that is gone from the list does not count as uploaded: the loop then runs out its
      // 30 s and returns false.
      if (entry && !entry->waiting) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Counts the requests that announce a capture to the service. The count runs from the start of
  // the test, so callers compare it with an earlier value.
  std::size_t announcements() {
    std::size_t count = 0;
    for (const auto& r : peer.requests()) count += (r.method == "POST" && r.target == "/v1/captures") ? 1 : 0;
    return count;
  }

  LockedNotifier notifier;
  ChosenPlace chooser;
  // Declared last so that it is destroyed first, while the notifier it calls and the base's App
  // still exist.
  std::unique_ptr<OutboxUploader> uploader;
};

TEST_F(Keeping, CopyNamesFollowTheLocalTimeAndCountOnAClash) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 2027-01-05 14:03:22 UTC
  const std::uint64_t at = 1799157802000;
  // The name uses local time, which is why the zone is fixed first, and dots in place of the
  // colons of 14:03:22. Count 1 adds no suffix; count 3 adds " (3)".
  EXPECT_EQ(copy_name(at, CaptureMedia::Picture, 1), "Screen ZARN 2027-01-05 at 14.03.22.png");
  EXPECT_EQ(copy_name(at, CaptureMedia::Video, 1), "Screen ZARN 2027-01-05 at 14.03.22.mp4");
  EXPECT_EQ(copy_name(at, CaptureMedia::Picture, 3), "Screen ZARN 2027-01-05 at 14.03.22 (3).png");

  const std::vector<std::uint8_t> first{1, 2, 3}, second{4, 5};
  // Both copies carry the same instant, so the second finds its name taken and moves on to " (2)".
  auto a = write_pictures_copy(pictures(), first, CaptureMedia::Picture, at);
  auto b = write_pictures_copy(pictures(), second, CaptureMedia::Picture, at);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->filename(), "Screen ZARN 2027-01-05 at 14.03.22.png");
  EXPECT_EQ(b->filename(), "Screen ZARN 2027-01-05 at 14.03.22 (2).png");
  EXPECT_EQ(read_file(*a), text_of(first)) << "a clash never replaces the earlier copy";
  EXPECT_EQ(read_file(*b), text_of(second));
  EXPECT_EQ(files_in(pictures() / "Screen ZARN").size(), 2u) << "no temporary file is left";
}

TEST_F(Keeping, SignedInTheCopyIsListedBesideTheLink) {
  sign_in();
  const auto capture = pattern_capture(50, 40, 1);
  share_screenshot(*app, capture);
  const auto list = history();
  ASSERT_EQ(list.size(), 1u);
  ASSERT_FALSE(list[0].local_file.empty());
  EXPECT_EQ(fs::path(list[0].local_file).parent_path(), pictures() / "Screen ZARN");
  EXPECT_EQ(read_file(list[0].local_file), text_of(capture.png));
  EXPECT_EQ(view()["history"][0]["localCopy"], true);

  // Without the setting nothing is written, and signed out the copy is still made.
  app->state.store.keep_copy = false;
  share_screenshot(*app, pattern_capture(50, 40, 2));
  // The newest capture is at the front of the history, so this is the second one; the single file
  // counted next is the first one's.
  EXPECT_TRUE(history().front().local_file.empty());
  EXPECT_EQ(files_in(pictures() / "Screen ZARN").size(), 1u);
}

// From the list: Save as and Copy picture take the copy kept here, and the
// service's picture for an entry without one.
TEST_F(Keeping, SaveAsAndCopyPictureUseTheCopyHereOrTheServices) {
  sign_in();
  const auto kept = pattern_capture(40, 30, 1);
  share_screenshot(*app, kept);
  app->state.store.keep_copy = false;
  const auto online = pattern_capture(30, 40, 2);
  share_screenshot(*app, online);
  const auto list = history();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(list[0].local_file.empty());
  CommandTable table;
  register_kept_capture_commands(table, *app);
  auto call = [&](const char* name, std::uint64_t id) {
    return table.call(name, CommandInput{nlohmann::json{{"id", id}}});
  };

  // The history is newest first: list[1] is the capture with a copy here, list[0] the one only the
  // service has. Both must give the same bytes as were captured.
  for (const auto& [entry, capture] : {std::pair{list[1], kept}, std::pair{list[0], online}}) {
    const fs::path chosen = folder.path() / ("chosen-" + std::to_string(entry.id) + ".png");
    chooser.answer = chosen;
    auto saved = call("save_as", entry.id);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(std::get<JsonValue>(*saved)["path"], chosen.string());
    EXPECT_EQ(read_file(chosen), text_of(capture.png));
    EXPECT_TRUE(chooser.offered.back().starts_with("Screen ZARN ")) << chooser.offered.back();
    EXPECT_TRUE(chooser.offered.back().ends_with(".png")) << chooser.offered.back();

    ASSERT_TRUE(call("copy_picture", entry.id));
    ASSERT_FALSE(clipboard.images.empty());
    EXPECT_EQ(clipboard.images.back().width, capture.width);
    // The clipboard holds decoded pixels, not a PNG, so the capture is decoded before the two are
    // compared.
    EXPECT_TRUE(clipboard.images.back().pixels == image::decode_png_rgba(capture.png)->pixels);
  }
  chooser.answer = std::nullopt;
  auto cancelled = call("save_as", list[1].id);
  ASSERT_TRUE(cancelled);
  // Cancelling is a success with a null value, so the caller can tell it from a failed save.
  EXPECT_TRUE(std::get<JsonValue>(*cancelled).is_null());

  // A copy the user removed from Pictures: the service's picture is saved instead.
  fs::remove(list[1].local_file);
  chooser.answer = folder.path() / "again.png";
  ASSERT_TRUE(call("save_as", list[1].id));
  // The upload sent the PNG unchanged, so the service's picture equals the lost copy byte for
  // byte.
  EXPECT_EQ(read_file(folder.path() / "again.png"), text_of(kept.png));
  EXPECT_EQ(call("save_as", 999).error(), "That capture is no longer in the list.");
}

// The service is down when the capture is taken, the program starts again
// while it waits, and the service comes back: the entry gets its link in
// place, the desktop says so, and the clipboard keeps what it had.
TEST_F(Keeping, AScreenshotWaitsAcrossARestartAndGetsItsLinkWhenTheServiceReturns) {
  sign_in();
  service_down();
  const auto capture = pattern_capture(64, 48, 5);
  share_screenshot(*app, capture);

  auto list = history();
  ASSERT_EQ(list.size(), 1u);
  const Entry waiting = list[0];
  EXPECT_TRUE(waiting.waiting);
  EXPECT_EQ(waiting.account, test_email);
  EXPECT_EQ(read_file(waiting.local_file), text_of(capture.png));
  EXPECT_EQ(notice(), (Notice{NoticeKind::Problem, std::string("Could not upload the screenshot.") + kept_for_later +
                                                       " The screenshot is on your clipboard, ready to paste."}));
  EXPECT_EQ(clipboard.images.size(), 1u) << "the picture still goes to the clipboard";
  const auto shown = view()["history"][0];
  EXPECT_EQ(shown["waiting"], true);
  EXPECT_EQ(shown["localPicture"], true);
  EXPECT_EQ(shown["url"], "");

  // A new start while the service is still down keeps the outbox as it was.
  remake_app(load_store(app->state.store.path));
  sign_in();
  uploader = std::make_unique<OutboxUploader>(*app);
  // Three times the first retry delay, which gives the uploader time to try and fail.
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_TRUE(history()[0].waiting);
  // One waiting screenshot is two files named by its id: the picture (.png) and its record
  // (.json).
  EXPECT_EQ(files_in(outbox()).size(), 2u);

  const std::size_t images_before = clipboard.images.size();
  const std::size_t tries_before = announcements();
  peer.set_rule(nullptr);
  ASSERT_TRUE(wait_until_uploaded(waiting.id));
  const Entry done = history()[0];
  // The entry is changed in place: same id and same local copy, now with a link.
  EXPECT_EQ(done.id, waiting.id);
  EXPECT_TRUE(done.url.starts_with(peer.url() + "/s/")) << done.url;
  EXPECT_EQ(done.local_file, waiting.local_file);
  int status = 0;
  EXPECT_TRUE(http_get(done.image_url, &status) == text_of(capture.png));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(load_store(app->state.store.path).history.front(), done) << "the link is saved";
  EXPECT_TRUE(files_in(outbox()).empty());
  // wait_until_uploaded returns as soon as the entry changes, and the notification may come later.
  // Ending the uploader first makes the notifier's records final.
  uploader.reset();
  ASSERT_EQ(notifier.seen().size(), 1u);
  EXPECT_EQ(notifier.seen()[0], (std::pair<std::string, std::size_t>{"Link ready", capture.png.size()}));
  EXPECT_TRUE(clipboard.texts.empty()) << "the link never takes the clipboard from the user";
  EXPECT_EQ(clipboard.images.size(), images_before);
  EXPECT_EQ(announcements() - tries_before, 1u) << "uploaded once";
  // Until the user presses Copy on the notification.
  ASSERT_EQ(notifier.actions.size(), 1u);
  EXPECT_EQ(notifier.actions[0].label, "Copy");
  notifier.actions[0].run();
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{done.url});
}

TEST_F(Keeping, AVideoWaitsTheSameWayWithItsPoster) {
  sign_in();
  service_down();
  uploader = std::make_unique<OutboxUploader>(*app);
  const auto mp4 = small_mp4();
  const auto poster = pattern_capture(32, 18, 9);
  video::share_video(*app, mp4, video::Mp4Facts{.duration_ms = 7000, .width = 320, .height = 180}, poster);
  ASSERT_EQ(history().size(), 1u);
  const Entry waiting = history()[0];
  EXPECT_TRUE(waiting.waiting);
  EXPECT_TRUE(waiting.video);
  EXPECT_EQ(fs::path(waiting.local_file).extension(), ".mp4");
  EXPECT_EQ(notice(), (Notice{NoticeKind::Problem, std::string("Could not upload the video.") + kept_for_later}));
  // The local copy is an MP4, which cannot be shown as a picture, so the poster has to be found
  // for a waiting video.
  auto shown = local_picture_of(app->state.store, waiting);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, text_of(poster.png)) << "a waiting video shows its poster";

  peer.set_rule(nullptr);
  ASSERT_TRUE(wait_until_uploaded(waiting.id));
  uploader.reset();
  const Entry done = history()[0];
  EXPECT_TRUE(done.video);
  int status = 0;
  // For a video the image address serves the poster, not the film.
  EXPECT_TRUE(http_get(done.image_url, &status) == text_of(poster.png));
  ASSERT_EQ(notifier.seen().size(), 1u);
  EXPECT_EQ(notifier.seen()[0].first, "Link ready");
  EXPECT_TRUE(files_in(outbox()).empty());
  const auto& requests = peer.requests();
  // Searched from the end, because failed tries may have announced the same video earlier and the
  // last one is the upload that went through.
  const auto announced = std::find_if(requests.rbegin(), requests.rend(),
                                      [](const auto& r) { return r.method == "POST" && r.target == "/v1/captures"; });
  ASSERT_NE(announced, requests.rend());
  // The length was given to share_video in milliseconds and must come out of the outbox unchanged:
  // 7000 for 7 s.
  EXPECT_EQ(nlohmann::json::parse(announced->body)["duration"], 7000);
}

// Damaged outbox files are never sent; the entry says so and can be removed.
TEST_F(Keeping, ABrokenOutboxFileIsNotSentAndRemovingTheEntryDeletesItsFiles) {
  sign_in();
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> damage;
  };
  // The link leads to an intact copy of the picture, so in that case only the link itself can be
  // the reason for refusing the file.
  const std::vector<Case> cases{
      {"cut short", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }},
      {"replaced by a link",
       [this](const fs::path& file) {
         const fs::path elsewhere = folder.path() / "elsewhere.png";
         fs::copy_file(file, elsewhere, fs::copy_options::overwrite_existing);
         fs::remove(file);
         fs::create_symlink(elsewhere, file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_down();
    // No uploader runs yet, so the files lie still while they are damaged.
    share_screenshot(*app, pattern_capture(20, 10, 3));
    const Entry waiting = history().front();
    c.damage(outbox() / (std::to_string(waiting.id) + ".png"));
    peer.set_rule(nullptr);
    const std::size_t before = announcements();
    uploader = std::make_unique<OutboxUploader>(*app);
    // Waits up to 2 s (200 times 10 ms) for the notice about the damaged file. The checks below
    // then tell whether it came.
    for (int i = 0; i < 200 && !notice()->text.starts_with("A capture waiting"); ++i) std::this_thread::sleep_for(10ms);
    uploader.reset();
    // No new announcement: the damage is found before the service hears of the capture.
    EXPECT_EQ(announcements(), before);
    EXPECT_TRUE(history().front().waiting);
    EXPECT_EQ(notice(), (Notice{NoticeKind::Problem,
                                "A capture waiting in the list could not be uploaded: its file is damaged. Remove "
                                "it, or press Retry to try again."}));

    CommandTable table;
    register_remove_command(table, *app);
    ASSERT_TRUE(table.call("remove_capture", CommandInput{nlohmann::json{{"id", waiting.id}}}));
    EXPECT_FALSE(find_entry(app->state.store, waiting.id));
    // This also leaves the next case an empty outbox to start from.
    EXPECT_TRUE(files_in(outbox()).empty());
  }
}

// Two starts of the program over one outbox: each capture goes up once.
TEST_F(Keeping, TwoStartsRacingOnTheOutboxUploadEachCaptureOnce) {
  sign_in();
  service_down();
  for (std::uint32_t seed = 1; seed <= 4; ++seed) share_screenshot(*app, pattern_capture(30, 20, seed));
  ASSERT_EQ(history().size(), 4u);
  const std::size_t before = announcements();

  // The second App loads its own store from the same file and shares the configuration, so both
  // uploaders find the same four waiting captures.
  App other(load_store(app->state.store.path), app->services, app->config);
  {
    std::lock_guard lock(other.state.session_mutex);
    // The store file is all that was loaded, so the session is handed over for the second App to
    // upload under the same account.
    other.state.session = app->state.session;
  }
  peer.set_rule(nullptr);
  {
    OutboxUploader first(*app);
    OutboxUploader second(other);
    for (const Entry& entry : history()) {
      // The record's disappearance is awaited, not the entry's waiting flag: if the other App
      // uploads a capture, this App's own list need not show it. The limit is 30 s for each entry.
      for (int i = 0; i < 1500 && fs::exists(outbox() / (std::to_string(entry.id) + ".json")); ++i) {
        std::this_thread::sleep_for(20ms);
      }
    }
  }
  // Both uploaders have ended with the block above, so the count is final. A capture sent twice
  // would make it 5 or more.
  EXPECT_EQ(announcements() - before, 4u);
  EXPECT_TRUE(files_in(outbox()).empty());
}

// A capture of another account waits for that account; Retry is the user's
// word that it may go to the one signed in now.
TEST_F(Keeping, RetryUploadsAnotherAccountsCaptureAndAlwaysAnswers) {
  sign_in();
  service_down();
  share_screenshot(*app, pattern_capture(16, 16, 4));
  const Entry waiting = history().front();
  {
    std::lock_guard lock(app->state.store_mutex);
    // Changed before the uploader exists, so it meets the entry as another account's from its
    // first look.
    app->state.store.history.front().account = "someone.else@example.com";
  }
  const std::size_t before = announcements();
  peer.set_rule(nullptr);
  uploader = std::make_unique<OutboxUploader>(*app);
  // Long enough for several tries at a first delay of 50 ms, so an unchanged count means that the
  // capture was passed over.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(history().front().waiting);
  EXPECT_EQ(announcements(), before);

  CommandTable table;
  register_kept_capture_commands(table, *app);
  const CommandInput retry{nlohmann::json{{"id", waiting.id}}};
  // Pressed while the service is away again: the user is told, and it still waits.
  service_down();
  ASSERT_TRUE(table.call("retry_upload", retry));
  // The command itself succeeds at once; the outcome of the upload comes later as a notice,
  // awaited here for up to 5 s.
  for (int i = 0; i < 500 && notice()->text != still_unreachable; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(notice(), (Notice{NoticeKind::Problem, still_unreachable}));
  EXPECT_TRUE(history().front().waiting);

  peer.set_rule(nullptr);
  ASSERT_TRUE(table.call("retry_upload", retry));
  EXPECT_TRUE(wait_until_uploaded(waiting.id));
  // Ended before the next capture, so that nothing but Retry could upload it.
  uploader.reset();

  // Signed out, Retry says what is missing.
  service_down();
  share_screenshot(*app, pattern_capture(16, 16, 5));
  const Entry another = history().front();
  ASSERT_TRUE(another.waiting);
  clear_session(*app);
  // Without a session the command fails directly, with no notice to wait for.
  EXPECT_EQ(table.call("retry_upload", CommandInput{nlohmann::json{{"id", another.id}}}).error(),
            "Sign in to upload it.");
  EXPECT_TRUE(find_entry(app->state.store, another.id)) << "a sign-out keeps what waits";
}

// What a child process did, as text: the hostile cases need a file system of
// their own (a full one, a read-only one), which only a mount namespace gives.
std::string in_private_mount(const fs::path& where, const char* options, unsigned long flags,
                             const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string answer;
    // Read before unshare: in a new user namespace the id has no mapping yet and would read as the
    // overflow id.
    const uid_t uid = ::geteuid();
    bool alone = ::unshare(CLONE_NEWNS) == 0;
    // A mount namespace alone needs privileges. An ordinary user gets them inside a user namespace
    // of their own, so both are asked for together.
    if (!alone && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      // Maps one id: for user 1000 the line is "0 1000 1", root inside and still user 1000
      // outside, so the test's own files stay accessible.
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      alone = true;
    }
    // Mounts are made private first; where the root mount is shared, the tmpfs could otherwise
    // spread to the parent's namespace.
    if (!alone || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", flags, options) != 0) {
      answer = "skip: no mount namespace here";
    } else {
      answer = work();
    }
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[512];
  // Reads until the end of the pipe, which comes only when every write end is closed. That is why
  // the parent closes its own before this loop.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  return answer;
}

// A Pictures folder that cannot take the copy is told once, and the capture
// is still shared.
TEST_F(Keeping, APicturesFolderThatCannotBeWrittenIsToldOnceAndTheUploadGoesOn) {
  sign_in();
  // The folder must exist before the fork, as the tmpfs needs a place to be mounted on.
  fs::create_directories(pictures());
  struct Case {
    const char* name;
    const char* options;
    unsigned long flags;
  };
  // Two ways to fail: with MS_RDONLY nothing can be created at all, while 8 KiB lets writing begin
  // and then run out of space.
  for (const auto& [name, options, flags] : {Case{"read-only", "size=1m", MS_RDONLY}, Case{"full", "size=8k", 0}}) {
    SCOPED_TRACE(name);
    const std::string answer = in_private_mount(pictures(), options, flags, [this] {
      // This flag silences the second capture's warning, so each case has to begin with it
      // cleared.
      app->state.pictures_copy_problem_told = false;
      std::string out;
      for (std::uint32_t seed = 1; seed <= 2; ++seed) {
        share_screenshot(*app, pattern_capture(200, 200, seed));
        // One line for each capture: notice, whether it has a link, and the path of its copy,
        // which is empty when none could be kept.
        out += notice()->text + "|" + (history().front().url.empty() ? "no link" : "link") + "|" +
               history().front().local_file + "\n";
      }
      std::error_code error;
      for (const auto& item : fs::recursive_directory_iterator(pictures(), error)) {
        if (item.is_regular_file()) out += "file left: " + item.path().filename().string() + "\n";
      }
      return out;
    });
    if (answer.starts_with("skip")) GTEST_SKIP() << answer;
    // The system's own reason follows the colon and differs between the two cases, so only the
    // text before it is compared.
    const std::string told = "Link copied. Paste it anywhere to share the screenshot. Could not keep a copy in " +
                             (pictures() / "Screen ZARN").string() + ": ";
    EXPECT_TRUE(answer.starts_with(told)) << answer;
    // The second capture's line has the plain notice, a link and nothing after the last bar: no
    // second warning and no path to a copy that does not exist.
    EXPECT_NE(answer.find("\nLink copied. Paste it anywhere to share the screenshot.|link|\n"), std::string::npos)
        << "told once: " << answer;
    EXPECT_EQ(answer.find("file left: "), std::string::npos) << "no half-written file stays: " << answer;
  }
}

// A disk too full for the outbox keeps nothing half: no entry, no files.
TEST_F(Keeping, AnOutboxThatCannotBeWrittenKeepsNothingHalf) {
  sign_in();
  service_down();
  fs::create_directories(outbox());
  const std::string answer = in_private_mount(outbox(), "size=8k", 0, [this] {
    // Without the Pictures copy, the outbox is the only place left that could keep the capture.
    app->state.store.keep_copy = false;
    share_screenshot(*app, pattern_capture(200, 200, 8));
    std::string out = notice()->text + "\n" + std::to_string(history().size()) + "\n";
    for (const auto& item : files_in(outbox())) out += "file left: " + item.filename().string() + "\n";
    return out;
  });
  if (answer.starts_with("skip")) GTEST_SKIP() << answer;
  EXPECT_TRUE(answer.starts_with("Could not upload the screenshot. It could not be kept for a later upload: "))
      << answer;
  // The notice ends by naming the clipboard, and the 0 after it is the length of the history: no
  // entry is listed without files behind it.
  EXPECT_NE(answer.find("ready to paste.\n0\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("file left: "), std::string::npos) << answer;
}

}  // namespace
}  // namespace zarn::flows_test
