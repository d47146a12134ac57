// The sign-in address goes to the desktop's browser without showing on any
// command line, where every local user can read it in /proc. The browser here
// is the test URL handler: it records its own command line and follows the
// forwarding page to the address, as a browser would.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "account/sign_in.h"
#include "opener/forwarding_page.h"
#include "opener/gio_link_opener.h"
#include "support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The handler runs on its own once launched; waits (a long safety limit) until it wrote.
std::vector<std::string> wait_for_lines(const fs::path& file) {
  for (int tries = 0; tries < 6000; ++tries) {
    if (auto lines = lines_of(file); !lines.empty()) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

unsigned mode_of(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}

fs::path private_folder(const fs::path& parent) {
  fs::create_directories(parent);
  fs::permissions(parent, fs::perms::owner_all, fs::perm_options::replace);
  return parent;
}

TEST(ForwardingPage, IsPrivateEscapedAndRemoved) {
  test::TempFolder folder;
  const fs::path runtime = private_folder(folder.path() / "run");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto page = linux_opener::ForwardingPage::write("https://id.example/a?x=1&y=\"'<b>");
  ASSERT_TRUE(page.has_value()) << page.error();
  const fs::path path = (*page)->path();
  EXPECT_EQ(path.parent_path(), runtime);
  EXPECT_EQ(path.extension(), ".html");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ((*page)->file_url(), "file://" + path.string());
  EXPECT_EQ(slurp(path),
            "<!doctype html><meta charset=utf-8><meta name=referrer content=no-referrer>"
            "<meta http-equiv=refresh content=\"0;url=https://id.example/a?x=1&amp;y=&quot;&#39;&lt;b&gt;\">"
            "<title>Screen ZARN</title><p><a id=next href=\"https://id.example/a?x=1&amp;y=&quot;&#39;&lt;b&gt;\">"
            "Continue to the sign-in page</a></p>"
            "<script>location.replace(document.getElementById(\"next\").href)</script>\n");
  page->reset();
  EXPECT_FALSE(fs::exists(path));
}

// A runtime folder others may enter, or none, is not used; the user's cache folder is.
TEST(ForwardingPage, RuntimeFolderOthersCanEnterIsNotUsed) {
  test::TempFolder folder;
  const fs::path open_folder = folder.path() / "open";
  fs::create_directories(open_folder);
  fs::permissions(open_folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  const fs::path cache = g_get_user_cache_dir();
  for (const char* runtime : {open_folder.c_str(), "relative/run", static_cast<const char*>(nullptr)}) {
    if (runtime != nullptr) {
      setenv("XDG_RUNTIME_DIR", runtime, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    auto page = linux_opener::ForwardingPage::write("https://id.example/");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ((*page)->path().parent_path(), cache) << (runtime ? runtime : "unset");
    EXPECT_EQ(mode_of((*page)->path()), 0600u);
  }
}

// The whole hand-over through GIO's launcher to the desktop's default browser.
TEST(BrowserHandOver, SignInAddressShowsOnNoCommandLine) {
  test::TempFolder folder;
  const fs::path runtime = private_folder(folder.path() / "run");
  setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("ZARN_TEST_URL_HOOK");
  const fs::path log = folder.path() / "opened-links";
  const std::string install = std::string("'" ZARN_SOURCE_DIR "/scripts/install-test-url-handler' '") +
                              (folder.path() / "data").string() + "' '" + (folder.path() / "config").string() + "' '" +
                              log.string() + "'";
  ASSERT_EQ(std::system(install.c_str()), 0);

  linux_opener::GioLinkOpener opener;
  test::ViewRecorder views;
  auto app = test::make_app(
      folder.path(), Services{.opener = &opener, .events = &views},
      Config{"", "http://127.0.0.1:" + std::to_string(test::closed_port()), "zarn0desktop0client0000001", ""});
  app->state.signing_in.store(true);
  std::thread attempt([&] { run_sign_in(*app); });

  const std::vector<std::string> opened = wait_for_lines(log);
  const std::string address = opened.empty() ? std::string() : opened.front();
  const std::string state = test::query_param(address, "state");
  const std::vector<std::string> commands = lines_of(log.string() + ".commands");
  // The launcher hands the handler the page as a file:// address or as a path.
  fs::path page;
  if (!commands.empty()) {
    std::istringstream words(commands.front());
    for (std::string word; words >> word;) page = word.starts_with("file://") ? word.substr(7) : word;
  }
  const unsigned page_mode = page.empty() ? 0u : mode_of(page);
  // The attempt ends either way: by the browser's redirect, or cancelled.
  std::optional<std::string> answer;
  if (!state.empty()) answer = test::raw_exchange("GET /callback?state=" + state + "&error=stop HTTP/1.1\r\n\r\n");
  if (!answer) app->state.sign_in_cancel_requested.store(true);
  attempt.join();

  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(address, std::regex("http://127\\.0\\.0\\.1:[0-9]+/oauth2/authorize\\?.*&state=[0-9a-f]{64}"
                                           "&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256")))
      << address;
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(commands.front().find("/zarn-test/open-url "), std::string::npos) << commands.front();
  EXPECT_EQ(commands.front().find(state), std::string::npos) << commands.front();
  EXPECT_EQ(commands.front().find("code_challenge"), std::string::npos) << commands.front();
  EXPECT_EQ(page.parent_path(), runtime);
  EXPECT_EQ(page_mode, 0600u);
  EXPECT_EQ(app->state.account_problem, "stop");
  // Gone once the sign-in ended.
  EXPECT_FALSE(page.empty() || fs::exists(page));
}

}  // namespace
}  // namespace zarn
