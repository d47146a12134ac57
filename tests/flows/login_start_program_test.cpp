// "Start Screen ZARN when I log in" in the real program: the main window's box
// writes and removes the entry in the desktop's autostart folder, reads it again
// when the window comes back, and shows why when the folder cannot be written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop.h"

namespace {

using namespace zarn::flows_test;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

constexpr const char* box_checked = "return document.getElementById('login-start').checked;";
// A click ticks the box at once; the answer of the program settles it (and enables it again).
constexpr const char* box_settled =
    "const box = document.getElementById('login-start'); return box.disabled ? 'pending' : String(box.checked);";
constexpr const char* click_box = "document.getElementById('login-start').click(); return 1;";
constexpr const char* problem_shown =
    "const p = document.getElementById('login-start-problem'); return p.hidden ? '' : p.textContent;";

TEST(LoginStartProgram, TheBoxWritesAndRemovesTheAutostartEntry) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  const fs::path folder = desk.root() / "config" / "autostart";
  const fs::path entry = folder / "app.zarn.screenzarn.desktop";
  const std::string exec = "\nExec=\"" + fs::canonical(ZARN_PROGRAM).string() + "\"\n";
  auto eval = [&](const char* script) { return trim(desk.ctl({"eval", "main", script}).out); };

  // The view is drawn once the page's script has run, and with it the box's listener.
  ASSERT_TRUE(eventually([&] {
    return eval("return document.getElementById('empty-text').textContent !== '';") == "true";
  })) << desk.program_errors();
  EXPECT_EQ(eval(box_checked), "false");
  EXPECT_FALSE(fs::exists(folder));

  ASSERT_EQ(eval(click_box), "1");
  ASSERT_TRUE(eventually([&] { return slurp(entry).find(exec) != std::string::npos; })) << slurp(entry);
  EXPECT_NE(slurp(entry).find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << slurp(entry);
  EXPECT_EQ(json::parse(desk.ctl({"call", "get_login_start"}).out), (json{{"on", true}}));
  EXPECT_EQ(eval(box_checked), "true");

  // Switched off elsewhere while the window was hidden: it shows so when it comes back.
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
  ASSERT_TRUE(eventually([&] { return !desk.main_visible(); }));
  write_text(entry, slurp(entry) + "Hidden=true\n");
  ASSERT_EQ(desk.ctl({"menu", "open"}).code, 0);
  ASSERT_TRUE(eventually([&] { return eval(box_checked) == "false"; }));

  ASSERT_EQ(eval(click_box), "1");
  ASSERT_TRUE(eventually([&] { return eval(box_settled) == "\"true\""; }));
  EXPECT_EQ(slurp(entry).find("Hidden"), std::string::npos) << "a disabled entry is written anew";
  EXPECT_NE(slurp(entry).find(exec), std::string::npos);

  ASSERT_EQ(eval(click_box), "1");
  ASSERT_TRUE(eventually([&] { return !fs::exists(entry); }));
  EXPECT_EQ(json::parse(desk.ctl({"call", "get_login_start"}).out), (json{{"on", false}}));
  EXPECT_EQ(eval(box_checked), "false");
  EXPECT_EQ(eval(problem_shown), "\"\"");

  // A file where the folder belongs: the click is refused in words, the box goes back.
  fs::remove_all(folder);
  write_text(folder, "");
  ASSERT_EQ(eval(click_box), "1");
  ASSERT_TRUE(eventually([&] { return eval(problem_shown) != "\"\""; }));
  EXPECT_EQ(eval(problem_shown), "\"Could not turn on starting at login: Not a directory.\"");
  EXPECT_EQ(eval(box_checked), "false");
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
