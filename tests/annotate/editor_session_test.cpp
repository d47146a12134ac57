// The editor session as the capture thread and the editor page meet in it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "annotate/editor_session.h"
#include "annotate/png_header.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A PNG head: signature, an IHDR chunk's length and type, then width and height.
std::vector<std::uint8_t> png_head(std::uint32_t width, std::uint32_t height, std::size_t total = 33) {
  // These 16 bytes put the width at offset 16 and the height at offset 20, so the size is complete
  // after 24 bytes.
  std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t value : {width, height}) {
    // PNG stores its numbers high byte first: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  // Zeros fill the rest, or a small total cuts the head short: 23 drops the last byte of the
  // height. The default 33 is the signature plus one whole IHDR chunk, 8 + 4 + 4 + 13 + 4, with
  // its checksum left at zero.
  bytes.resize(total, 0);
  return bytes;
}

TEST(AnnotatedPng, OnlyAPngHeadWithASizeWithinTheLimitsIsTaken) {
  auto not_png = png_head(10, 10);
  not_png[1] = 'J';
  auto not_ihdr = png_head(10, 10);
  // The chunk type starts at offset 12, after the 8-byte signature and the 4-byte length.
  std::memcpy(&not_ihdr[12], "IDAT", 4);
  // Both limits are tested from each side: 20971520 bytes (20 * 1024 * 1024) is still taken and
  // one more is not; 24 bytes suffice and 23 do not. The largest width checks that all 32 bits are
  // read as unsigned.
  const std::tuple<const char*, std::vector<std::uint8_t>, std::optional<PngSize>> cases[] = {
      {"exactly 20971520 bytes", png_head(300, 200, 20971520), PngSize{300, 200}},
      {"20971521 bytes", png_head(300, 200, 20971521), std::nullopt},
      {"24 bytes", png_head(7, 9, 24), PngSize{7, 9}},
      {"23 bytes", png_head(7, 9, 23), std::nullopt},
      {"width 0", png_head(0, 200), std::nullopt},
      {"height 0", png_head(300, 0), std::nullopt},
      {"not a PNG", not_png, std::nullopt},
      {"no IHDR first", not_ihdr, std::nullopt},
      {"largest size", png_head(0xFFFFFFFF, 1), PngSize{4294967295u, 1}},
  };
  for (const auto& [name, bytes, size] : cases) EXPECT_EQ(annotated_png_size(bytes), size) << name;
}

// Every byte is 0x80, so the picture is the same grey whatever the order of the colour channels.
struct HeapPixels : platform::ScreenBitmap::Storage {
  explicit HeapPixels(std::size_t size) : pixels(size, 0x80) {}
  std::uint8_t* data() override { return pixels.data(); }
  std::vector<std::uint8_t> pixels;
};

// The user drags a 40 x 30 area of a grey 100 x 80 screen.
struct DraggedArea : platform::Screen {
  std::expected<platform::VirtualScreen, std::string> grab_virtual_screen() override {
    return std::unexpected(std::string("unused"));
  }
  std::expected<std::unique_ptr<platform::MonitorReader>, std::string> read_monitor_under_pointer() override {
    return std::unexpected(std::string("unused"));
  }
  // Answers at once with a fresh bitmap, so the capture thread goes on to the editor without a
  // user and a test can capture repeatedly. The area ends at 50 x 50, inside the 100 x 80 screen,
  // whose four bytes per pixel make 32000 bytes.
  platform::Selection select_area(const platform::SelectionObserver*) override {
    platform::Selection selection;
    selection.kind = platform::Selection::Kind::Selected;
    selection.rect = {10, 20, 40, 30};
    selection.frozen.bitmap = platform::ScreenBitmap(100, 80, std::make_unique<HeapPixels>(100 * 80 * 4));
    return selection;
  }
  void prepare_selection() override {}
  void release_kept_screen() override {}
};

// Stands in for the window system with one flag for the editor window and a list of calls. The
// capture thread and the test thread both use it, hence the mutex.
struct EditorWindows : platform::Windows {
  std::expected<void, std::string> create(const platform::WindowOptions& window) override {
    // note() takes the same mutex, which is not recursive, so it has to run before the lock below;
    // close() keeps the same order.
    note("create " + window.label);
    std::lock_guard lock(mutex);
    last_options = window;
    if (refuse) return std::unexpected(std::string("no room"));
    open = true;
    return {};
  }
  bool exists(const std::string& label) override {
    std::lock_guard lock(mutex);
    return label == "editor" && open;
  }
  bool visible(const std::string& label) override { return exists(label); }
  void show(const std::string&) override {}
  void hide(const std::string&) override {}
  void unminimize(const std::string&) override {}
  void focus(const std::string& label) override { note("focus " + label); }
  void close(const std::string& label) override {
    note("close " + label);
    std::lock_guard lock(mutex);
    open = false;
  }
  std::optional<platform::MonitorArea> monitor_at(int, int) override { return std::nullopt; }
  void quit(int) override {}
  // Runs the work at once on the calling thread, as the tests have no main loop. No lock is held
  // here, so the work may call back into this object.
  void run_on_main(const std::function<void()>& work) override { work(); }

  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  // Written under the same lock that sets open, so a test may read it once exists() has returned
  // true.
  platform::WindowOptions last_options;
  bool open = false;
  bool refuse = false;
};

class EditorSession : public ::testing::Test {
 protected:
  EditorSession() : app(Store{}, Services{}, Config{}) {
    app.services.screen = &screen;
    app.services.windows = &windows;
    register_editor_commands(table, app);
  }

  // Starts the annotate branch and waits until the editor window is open.
  std::future<platform::CaptureOutcome> start() {
    // annotate_picture blocks until the session ends, so it needs a thread of its own. The
    // future's destructor waits for that thread too: a test has to end the session before letting
    // the future go.
    auto outcome = std::async(std::launch::async, [this] { return annotate_picture(app); });
    // Polls for at most 500 * 10 ms, five seconds, and then returns either way, so callers check
    // that the window exists.
    for (int i = 0; i < 500 && !windows.exists("editor"); ++i) std::this_thread::sleep_for(10ms);
    return outcome;
  }

  CommandResult call(const std::string& name, CommandInput input = nlohmann::json::object()) {
    return table.call(name, input);
  }

  // The app holds pointers to the screen and the windows, so both are declared before it and
  // outlive it.
  DraggedArea screen;
  EditorWindows windows;
  App app;
  CommandTable table;
};

TEST_F(EditorSession, TheEditedPictureIsSharedOnceWithTheSizeItsHeaderStates) {
  auto outcome = start();
  ASSERT_TRUE(windows.exists("editor"));
  EXPECT_EQ(windows.last_options.page, "editor.html");
  EXPECT_EQ(windows.last_options.title, "Annotate – Screen ZARN");
  EXPECT_EQ((std::array{windows.last_options.width, windows.last_options.height, windows.last_options.min_width,
                        windows.last_options.min_height}),
            (std::array{1100, 760, 640, 420}));
  EXPECT_TRUE(windows.last_options.centered);

  auto picture = call("editor_picture");
  ASSERT_TRUE(picture.has_value());
  const auto& captured = std::get<Bytes>(*picture).data;
  EXPECT_EQ(annotated_png_size(captured), (PngSize{40, 30})) << "the page gets the dragged area as a PNG";

  // JSON instead of bytes leaves the session open.
  EXPECT_EQ(call("editor_done", nlohmann::json{{"png", "x"}}).error(), "The picture did not arrive.");
  EXPECT_TRUE(call("editor_picture").has_value());

  const auto trimmed = png_head(25, 12);
  EXPECT_TRUE(call("editor_done", Bytes{trimmed}).has_value());
  // The 99 x 99 picture must not replace the first one; the result below still has 25 x 12.
  EXPECT_TRUE(call("editor_done", Bytes{png_head(99, 99)}).has_value()) << "a second Done answers null";
  EXPECT_TRUE(call("editor_cancelled").has_value());

  const platform::CaptureOutcome result = outcome.get();
  ASSERT_TRUE(result.is_captured());
  EXPECT_EQ(result.capture.png, trimmed);
  EXPECT_EQ(result.capture.width, 25u);
  EXPECT_EQ(result.capture.height, 12u);
  // Read after outcome.get(), when the capture thread has finished. The late Done and cancel add
  // no second close.
  EXPECT_EQ(windows.seen(), (std::vector<std::string>{"create editor", "focus editor", "close editor"}));
  EXPECT_EQ(call("editor_picture").error(), "There is no capture to annotate.");
}

TEST_F(EditorSession, CancelClosedWindowOrUnreadablePictureEndTheSession) {
  const std::tuple<const char*, std::function<void()>, platform::CaptureOutcome::Kind, const char*> cases[] = {
      {"cancel", [this] { (void)call("editor_cancelled"); }, platform::CaptureOutcome::Kind::Cancelled, ""},
      {"window closed", [this] { finish_annotation(app.state, std::nullopt); },
       platform::CaptureOutcome::Kind::Cancelled, ""},
      {"dropped",
       [this] {
         // Discards the session without any answer; the waiting capture thread must still return,
         // as cancelled.
         std::lock_guard lock(app.state.pending_annotation_mutex);
         app.state.pending_annotation.reset();
       },
       platform::CaptureOutcome::Kind::Cancelled, ""},
      {"not a PNG", [this] { (void)call("editor_done", Bytes{std::vector<std::uint8_t>(40, 'x')}); },
       platform::CaptureOutcome::Kind::Failed, "The annotated picture could not be read."},
      {"too large", [this] { (void)call("editor_done", Bytes{png_head(5, 5, 20971521)}); },
       platform::CaptureOutcome::Kind::Failed, "The annotated picture could not be read."},
  };
  // All cases share one app, so each new start also shows that the case before left no session
  // behind.
  for (const auto& [name, end, kind, message] : cases) {
    auto outcome = start();
    ASSERT_TRUE(windows.exists("editor")) << name;
    end();
    const platform::CaptureOutcome result = outcome.get();
    EXPECT_EQ(result.kind, kind) << name;
    EXPECT_EQ(result.message, message) << name;
    EXPECT_FALSE(windows.exists("editor")) << name;
    EXPECT_EQ(call("editor_picture").error(), "There is no capture to annotate.") << name;
  }
}

TEST_F(EditorSession, AnEditorThatCannotOpenFailsAndKeepsNothing) {
  windows.refuse = true;
  // Called directly on the test thread: with the window refused there is no page to wait for, and
  // the call has to return by itself.
  const platform::CaptureOutcome result = annotate_picture(app);
  EXPECT_TRUE(result.is_failed());
  EXPECT_EQ(result.message, "Could not open the editor: no room");
  EXPECT_EQ(call("editor_picture").error(), "There is no capture to annotate.");
}

}  // namespace
}  // namespace zarn
