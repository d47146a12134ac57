// The real program on GNOME: a headless gnome-shell of the tests' own with
// the desktop portal and its GNOME back end, as Debian installs them beside
// KDE's (both portals are installed on the test machine, as on many desktops
// with both). The seat gets its keyboard and pointer from Mutter's remote
// desktop interface, as a remote desktop client's would be: without a
// keyboard no client holds the focus that a Wayland clipboard asks for.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop_rig.h"

namespace {

using namespace zarn::flows_test;

// Mutter's remote desktop session: lives as long as the connection that made it.
class RemoteSeat {
 public:
  RemoteSeat() : bus_(desktop_bus()) {
    if (bus_ == nullptr) return;
    GVariant* made = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr,
                          G_VARIANT_TYPE("(o)"));
    if (made == nullptr) return;
    const gchar* path = nullptr;
    g_variant_get(made, "(&o)", &path);
    session_ = path;
    g_variant_unref(made);
    GVariant* started = call(session_.c_str(), session_interface, "Start", nullptr, nullptr);
    if (started != nullptr) g_variant_unref(started);
    started_ = started != nullptr;
    // Mutter adds the virtual keyboard to the seat at its first key; Escape
    // also leaves the overview that gnome-shell starts in, where no window takes
    // the focus.
    for (const gboolean pressed : {gboolean{TRUE}, gboolean{FALSE}}) {
      if (GVariant* sent = call(session_.c_str(), session_interface, "NotifyKeyboardKeycode",
                                g_variant_new("(ub)", escape_key, pressed), nullptr))
        g_variant_unref(sent);
    }
  }
  ~RemoteSeat() {
    if (started_) {
      if (GVariant* stopped = call(session_.c_str(), session_interface, "Stop", nullptr, nullptr))
        g_variant_unref(stopped);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  RemoteSeat(const RemoteSeat&) = delete;
  RemoteSeat& operator=(const RemoteSeat&) = delete;

  bool ok() const { return started_; }

  const std::string& failure() const { return failure_; }
  GDBusConnection* bus() const { return bus_; }

 private:
  static constexpr const char* session_interface = "org.gnome.Mutter.RemoteDesktop.Session";
  static constexpr guint32 escape_key = 1;  // Linux input code

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                 const GVariantType* reply) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, interface, method,
                                                   parameters, reply, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (answer == nullptr) failure_ = std::string(method) + ": " + error_text(error);
    return answer;
  }

  GDBusConnection* bus_;
  std::string session_;
  bool started_ = false;
  std::string failure_;
};

RemoteSeat*& seat() {
  static RemoteSeat* s = nullptr;
  return s;
}

class GnomeSeatEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NE(rig(), nullptr);
    seat_ = std::make_unique<RemoteSeat>();
    ASSERT_TRUE(seat_->ok()) << seat_->failure();
    seat() = seat_.get();
  }
  void TearDown() override {
    seat() = nullptr;
    seat_.reset();
  }

 private:
  std::unique_ptr<RemoteSeat> seat_;
};

const auto* const rig_environment =
    ::testing::AddGlobalTestEnvironment(new DesktopRigEnvironment(zarn::test::DesktopKind::Gnome));
const auto* const seat_environment = ::testing::AddGlobalTestEnvironment(new GnomeSeatEnvironment);

class GnomeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(seat(), nullptr) << "no GNOME desktop";
    desk_.emplace(Session::Wayland, SessionBus::Given);
    ASSERT_TRUE(desk_->ok());
    ASSERT_TRUE(desk_->start_program()) << desk_->program_errors() << rig()->log();
  }

  std::optional<RgbaImage> captured_picture() { return clipboard_picture_of_capture(*desk_); }

  std::optional<Desktop> desk_;
};

TEST_F(GnomeProgram, TheWholeScreenIsCopiedAsGnomeShellShowsIt) {
  ASSERT_EQ(desk_->ctl({"close", "main"}).code, 0);
  expect_shows_still_screen(seat()->bus(), *desk_, [&] {
    EXPECT_EQ(desk_->run({ZARN_PROGRAM, "--full"}).code, 0);
    auto picture = captured_picture();
    // The window shows the notice; out of the way again for the next look.
    EXPECT_EQ(desk_->ctl({"close", "main"}).code, 0);
    return picture;
  });
  EXPECT_EQ(desk_->program_errors(), "");
}

// Both portals are installed here, and only KDE's binds shortcuts: on GNOME
// the program must not take that for its desktop's answer.
TEST_F(GnomeProgram, ShortcutsAreLeftToTheKeyboardSettingsWithTheCommandLinesToBind) {
  ASSERT_TRUE(eventually([&] { return desk_->view()["shortcutsBoundByDesktop"] == true; })) << desk_->view().dump();
  EXPECT_EQ(desk_->program_errors(), "");
}

// With the main window out of sight, the shell's notifications tell what
// happened; read off the session bus as a monitor sees the program's call.
TEST_F(GnomeProgram, ACaptureWithTheMainWindowHiddenIsToldInTheShellsNotification) {
  ASSERT_EQ(desk_->ctl({"close", "main"}).code, 0);
  const fs::path calls = desk_->root() / "notify-calls";
  const pid_t monitor = zarn::test::spawn(
      {"dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
      calls, desk_->root() / "monitor-err");
  ASSERT_GT(monitor, 0);
  // Watching once it has said so.
  EXPECT_TRUE(eventually([&] { return zarn::test::slurp(calls).find("NameAcquired") != std::string::npos; }));
  ASSERT_EQ(desk_->run({ZARN_PROGRAM, "--full"}).code, 0);
  const bool notified = eventually([&] {
    return zarn::test::slurp(calls).find(
               "Sign in to get a link you can share. The screenshot is on your clipboard, ready to paste.") !=
           std::string::npos;
  });
  ::kill(monitor, SIGTERM);
  ::waitpid(monitor, nullptr, 0);
  EXPECT_TRUE(notified) << zarn::test::slurp(calls) << desk_->program_errors();
  EXPECT_EQ(desk_->program_errors(), "");
}

// GNOME's question of the first time ("Allow Applications to Take
// Screenshots?"), left unanswered: the portal gives up on it after 25 s
// without a word, while the question stays on the screen.
TEST_F(GnomeProgram, TheDesktopsQuestionIsToldAtOnceAndACaptureAfterItsDeadlineAsksAgain) {
  GError* error = nullptr;
  GVariant* forgotten = g_dbus_connection_call_sync(
      seat()->bus(), "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
      "org.freedesktop.impl.portal.PermissionStore", "Delete", g_variant_new("(ss)", "screenshot", "screenshot"),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  ASSERT_NE(forgotten, nullptr) << error_text(error);
  g_variant_unref(forgotten);
  const auto notice_text = [&] {
    const json notice = desk_->view()["notice"];
    return notice.is_object() ? notice.value("text", std::string()) : std::string();
  };

  ASSERT_EQ(desk_->run({ZARN_PROGRAM, "--full"}).code, 0);
  EXPECT_TRUE(eventually([&] {
    return notice_text() == "The desktop is asking whether Screen ZARN may take screenshots. Answer it to go on.";
  })) << desk_->view().dump();
  ASSERT_EQ(desk_->run({ZARN_PROGRAM, "--full"}).code, 0);
  EXPECT_TRUE(eventually([&] {
    return notice_text() == "A capture is already waiting for your answer to the desktop's question.";
  })) << desk_->view().dump();
  const auto asked_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] {
    return notice_text() ==
           "The desktop stopped waiting for an answer to its question. Capture again to be asked again.";
  })) << desk_->view().dump();
  EXPECT_LT(std::chrono::steady_clock::now() - asked_at, std::chrono::seconds(30));

  // Allowed meanwhile (as the question's Allow stores it): the next capture is taken.
  ASSERT_TRUE(allow_screenshots(seat()->bus()).has_value());
  ASSERT_EQ(desk_->ctl({"close", "main"}).code, 0);
  ASSERT_EQ(desk_->run({ZARN_PROGRAM, "--full"}).code, 0);
  EXPECT_TRUE(eventually([&] { return notice_text().starts_with("Sign in to get a link"); })) << desk_->view().dump();
}

}  // namespace
