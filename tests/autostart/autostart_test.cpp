// The program's entry in the autostart folder: what turning it on writes, that
// the desktop runs exactly this program from it, what counts as on, and the
// texts of the failures.
#include <gio/gdesktopappinfo.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autostart/autostart_entry.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using zarn::linux_autostart::AutostartEntry;
using zarn::platform::LoginStartState;

// A stand-in for the program: it writes the path it was started by into a file.
void make_recording_program(const fs::path& program, const fs::path& record) {
  fs::create_directories(program.parent_path());
  // $0 is the path the script was started by, and printf '%s' adds no newline, so the record can
  // be compared whole. The record's path stands in single quotes, so it must not contain one
  // itself.
  write_file(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + record.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
}

// Starts the entry the way a desktop session does (GLib's launcher) and waits
// for the started process. Empty when it ran, else why not.
std::string launch(const fs::path& entry) {
  // Null means that GLib could not load the entry or found no program to run for it; the entry's
  // text goes into the message so that the cause can be seen.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) return "GLib does not take the entry: " + read_file(entry);
  GPid pid = 0;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the started process a child of this one. Without it GLib
  // starts the program through a process in between, and waitpid below would have no child to wait
  // for. The callback is the way the pid gets out.
  const bool launched = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid started, gpointer out) { *static_cast<GPid*>(out) = started; }, &pid, &error);
  g_object_unref(info);
  if (!launched) {
    // The text is copied first because g_error_free releases the message along with the error.
    std::string why = error->message;
    g_error_free(error);
    return why;
  }
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return "no process to wait for";
  // Death by a signal counts as failure as well as a nonzero exit, which the script gives when it
  // cannot write its record.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "the program failed";
}

// The code stays -1 when the validator cannot be started or is ended by a signal, so neither can
// pass for the 0 of a valid entry.
struct Validation {
  int code = -1;
  std::string output;
};

#ifdef ZARN_DESKTOP_FILE_VALIDATE
Validation validate(const fs::path& entry) {
  std::vector<gchar*> argv{const_cast<gchar*>(ZARN_DESKTOP_FILE_VALIDATE), const_cast<gchar*>(entry.c_str()), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  Validation result;
  // Both streams are joined, so a warning printed with exit code 0 still fails the caller's check
  // for empty output. They are read only after a successful start, since they may be null
  // otherwise; g_free accepts null.
  if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, nullptr)) {
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = std::string(out) + err;
  }
  g_free(out);
  g_free(err);
  return result;
}
#endif

// The helpers only build paths and create nothing. A test that needs the autostart folder
// beforehand makes it, and in the others turning the entry on has to create it.
class Autostart : public ::testing::Test {
 protected:
  fs::path folder() const { return temp.path() / "config" / "autostart"; }
  fs::path entry_file() const { return folder() / "app.zarn.screenzarn.desktop"; }
  fs::path program() const { return temp.path() / "bin" / "screen-zarn"; }

  TempFolder temp;
};

TEST_F(Autostart, OnWritesAValidEntryThatRunsThisProgramWhereverItLies) {
  // Spaces, the characters the Exec rules escape, a percent sign (doubled so
  // that it starts no field code). GLib looks for the program before it undoes
  // the doubling, so it refuses to start that one: it is checked as text.
  struct Case {
    // The name is a folder below the programs folder. In exec, PROGRAMS holds the place of that
    // folder's path, which is known only at run time; launched tells whether GLib is also asked to
    // start the entry.
    std::string name;
    std::string exec;
    bool launched;
  };
  // Two layers of escaping add up here. The Exec quoting puts a backslash before a quote,
  // backtick, dollar or backslash, and the key file's string rule then doubles each backslash. So
  // $ becomes \$ and then \\$, while a single backslash becomes two and then four. Spaces need
  // only the surrounding quotes.
  const std::vector<Case> cases{
      {"Screen ZARN", R"("PROGRAMS/Screen ZARN/screen zarn")", true},
      {R"(with "quotes" and `ticks`)", R"("PROGRAMS/with \\"quotes\\" and \\`ticks\\`/screen zarn")", true},
      {"dollar $HOME", R"("PROGRAMS/dollar \\$HOME/screen zarn")", true},
      {R"(back\slash)", R"("PROGRAMS/back\\\\slash/screen zarn")", true},
      {"100% sure", R"("PROGRAMS/100%% sure/screen zarn")", false},
  };
  const fs::path programs = temp.path() / "programs";
  for (const auto& [name, exec, launched] : cases) {
    SCOPED_TRACE(name);
    const fs::path program = programs / name / "screen zarn";
    const fs::path record = temp.path() / "started-by";
    make_recording_program(program, record);
    // An entry that is on is kept when turned on again, so one left by the previous case would
    // still name the previous program.
    fs::remove_all(folder());
    AutostartEntry entry(folder(), program);
    ASSERT_EQ(entry.state(), LoginStartState::Off);

    ASSERT_TRUE(entry.set(LoginStartState::On));
    EXPECT_EQ(entry.state(), LoginStartState::On);
    ASSERT_TRUE(fs::exists(entry_file()));
#ifdef ZARN_DESKTOP_FILE_VALIDATE
    const Validation valid = validate(entry_file());
    EXPECT_EQ(valid.code, 0);
    EXPECT_EQ(valid.output, "");
#endif
    std::string written_exec = exec;
    // The temporary path is put in unescaped, so the comparison holds only while that path has no
    // character that needs escaping.
    written_exec.replace(written_exec.find("PROGRAMS"), 8, programs.string());
    EXPECT_EQ(read_file(entry_file()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Screen ZARN\n"
              "Comment=Capture the screen and share it with a link\n"
              "Exec=" +
                  written_exec +
                  "\n"
                  "Icon=app.zarn.screenzarn\n"
                  "Terminal=false\n"
                  "X-GNOME-Autostart-enabled=true\n");
    if (launched) {
      // The record's path is the same for all cases. Removing the old file makes sure that what is
      // read below was written by this launch.
      fs::remove(record);
      ASSERT_EQ(launch(entry_file()), "");
      EXPECT_EQ(read_file(record), program.string());
    }
  }
}

TEST_F(Autostart, OffRemovesTheEntryAndTurningAgainIsHarmless) {
  AutostartEntry entry(folder(), program());
  ASSERT_TRUE(entry.set(LoginStartState::On));
  // The second turn finds an entry that is already on and must succeed as well.
  ASSERT_TRUE(entry.set(LoginStartState::On));
  ASSERT_TRUE(fs::exists(entry_file()));
  ASSERT_TRUE(entry.set(LoginStartState::Off));
  EXPECT_FALSE(fs::exists(entry_file()));
  EXPECT_EQ(entry.state(), LoginStartState::Off);
  EXPECT_TRUE(entry.set(LoginStartState::Off)) << "nothing to remove is no failure";
  // Listing a missing folder would throw, so this also shows that turning off removes the entry
  // but leaves its folder.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder()), {}), std::vector<fs::path>{})
      << "no temporary file is left beside the entry";
}

TEST_F(Autostart, TheStateIsReadFromTheFileAndOnlyAnEntryThatIsOnIsKept) {
  // The command differs from program(), so a kept entry can be told from a rewritten one.
  const std::string users = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/opt/zarn/screen-zarn --quiet\n";
  struct Case {
    const char* name;
    std::string text;
    LoginStartState state;
    bool kept_when_turned_on;
  };
  // An entry is on when it is a readable key file with a command, is not hidden and does not have
  // GNOME's switch set to false. A missing switch counts as on, as the first case shows.
  const std::vector<Case> cases{
      {"another command", users, LoginStartState::On, true},
      {"GNOME's switch on", users + "X-GNOME-Autostart-enabled=true\n", LoginStartState::On, true},
      {"hidden", users + "Hidden=true\n", LoginStartState::Off, false},
      {"GNOME's switch off", users + "X-GNOME-Autostart-enabled=false\n", LoginStartState::Off, false},
      {"only hides", "[Desktop Entry]\nHidden=true\n", LoginStartState::Off, false},
      {"no command", "[Desktop Entry]\nType=Application\nName=Mine\n", LoginStartState::Off, false},
      {"not a key file", "just some words\n", LoginStartState::Off, false},
  };
  // One object serves all cases while the file changes beneath it, so the state must come from the
  // file at each call and not from memory.
  AutostartEntry entry(folder(), program());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(folder());
    write_file(entry_file(), c.text);
    EXPECT_EQ(entry.state(), c.state);
    ASSERT_TRUE(entry.set(LoginStartState::On));
    EXPECT_EQ(entry.state(), LoginStartState::On);
    const std::string now = read_file(entry_file());
    if (c.kept_when_turned_on) {
      // A kept entry must stay the same to the last byte, so the user's own command and options
      // survive.
      EXPECT_EQ(now, c.text);
    } else {
      EXPECT_NE(now.find("\nExec=\"" + program().string() + "\"\n"), std::string::npos) << now;
    }
  }
}

TEST_F(Autostart, FailuresSayWhatCouldNotBeDone) {
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the paths are handed in as
    // arguments.
    void (*prepare)(const fs::path& folder, const fs::path& entry);
    LoginStartState wanted;
    std::string message;
  };
  // Each case puts one obstacle in the way, and the system's own reason ends the message. The
  // folder in the entry's place is not empty, so a call that removes empty folders could not clear
  // it away either.
  const std::vector<Case> cases{
      {"a file where the folder belongs",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directories(folder.parent_path());
         write_file(folder, "");
       },
       LoginStartState::On, "Could not turn on starting at login: Not a directory."},
      {"a read-only entry that is off",
       [](const fs::path& folder, const fs::path& entry) {
         fs::create_directories(folder);
         // The entry has to be off: one that is on would be kept without writing, and the
         // read-only file would cause no failure.
         write_file(entry, "[Desktop Entry]\nHidden=true\n");
         fs::permissions(entry, fs::perms::owner_read);
       },
       LoginStartState::On, "Could not turn on starting at login: Permission denied."},
      {"a folder in the entry's place",
       [](const fs::path&, const fs::path& entry) { fs::create_directories(entry / "inside"); }, LoginStartState::Off,
       "Could not turn off starting at login: Is a directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the obstacle of the previous case, which could otherwise cause the failure in place
    // of this one.
    fs::remove_all(temp.path() / "config");
    c.prepare(folder(), entry_file());
    AutostartEntry entry(folder(), program());
    auto result = entry.set(c.wanted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
  }
  fs::remove_all(temp.path() / "config");
  // An empty program path must be refused before anything is written, so no entry without a usable
  // command is left behind.
  auto unknown = AutostartEntry(folder(), fs::path()).set(LoginStartState::On);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Could not turn on starting at login: the program's own file could not be found.");
  EXPECT_FALSE(fs::exists(entry_file()));
}

TEST_F(Autostart, TheDesktopsEntryLivesInTheUsersConfigFolderAndStartsTheRunningProgram) {
  // Before GLib first reads it; each test runs in a process of its own.
  setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
  auto login_start = zarn::linux_autostart::make_login_start();
  ASSERT_TRUE(login_start->set(LoginStartState::On));
  // The running program is the test binary here, and /proc/self/exe links to it, so the entry must
  // name that file.
  EXPECT_NE(read_file(entry_file()).find("\nExec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"),
            std::string::npos)
      << read_file(entry_file());
  ASSERT_TRUE(login_start->set(LoginStartState::Off));
  EXPECT_FALSE(fs::exists(entry_file()));
}

TEST(AutostartProgram, AProgramReplacedWhileRunningIsStartedFromItsPath) {
  // Linux adds " (deleted)" to the /proc/self/exe link once the running file has been removed or
  // replaced. Only that ending is cut off; the space in the last path must stay.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/usr/bin/screen-zarn", "/usr/bin/screen-zarn"},
      {"/usr/bin/screen-zarn (deleted)", "/usr/bin/screen-zarn"},
      {"/home/ann/Screen ZARN/screen-zarn", "/home/ann/Screen ZARN/screen-zarn"},
  };
  for (const auto& [link, program] : cases) EXPECT_EQ(zarn::linux_autostart::program_from_link(link), program) << link;
}

}  // namespace
