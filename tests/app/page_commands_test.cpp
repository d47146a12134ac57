// Every command a page calls is one the program registers: a button whose
// command is missing would do nothing at all when clicked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/wiring.h"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;

// The page scripts as the program bundles them: everything under ui/ but the
// tests and the packages they use.
std::set<fs::path> page_scripts() {
  std::set<fs::path> scripts;
  const fs::path root = ZARN_UI_DIR;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "tests" || name == "node_modules" || name == "test-results")) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() && it->path().extension() == ".js") {
      scripts.insert(it->path());
    }
  }
  return scripts;
}

// Commands are called as invoke('name', ...) or through quietly(...) and act(...), or
// listed beside the element that calls them: ['capture-area', 'capture_area'].
std::set<std::string> called_commands(const std::string& script) {
  static const std::regex call(R"(\b(?:invoke|quietly|act)\(\s*['"]([a-z0-9_]+)['"])");
  static const std::regex listed(R"(\[\s*'[a-z0-9-]+'\s*,\s*'([a-z0-9]+_[a-z0-9_]+)'\s*\])");
  std::set<std::string> names;
  for (const auto* pattern : {&call, &listed}) {
    for (std::sregex_iterator it(script.begin(), script.end(), *pattern), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

TEST(PageCommands, EveryCommandAPageCallsIsRegistered) {
  App app(Store{}, Services{}, Config{});
  CaptureFlows flows(app);
  CommandTable table;
  register_commands(table, app, flows);

  std::set<std::string> seen;
  for (const auto& script : page_scripts()) {
    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& name : called_commands(text.str())) {
      seen.insert(name);
      EXPECT_NE(table.find(name), nullptr) << script.filename() << " calls " << name << ", which is not registered";
    }
  }
  // The scan itself must find the main window's calls, or it checks nothing.
  for (const char* name : {"get_view", "capture_area", "capture_and_annotate", "record_video", "sign_in"}) {
    EXPECT_TRUE(seen.contains(name)) << name;
  }
}

TEST(PageCommands, TheScanFindsCallsAndListedCommands) {
  const std::string script = R"(
    invoke('get_view', {});
    quietly("dismiss_notice");
    act('remove_capture', item.id);
    const buttons = [
      ['capture-area', 'capture_area'],
      ['capture-video', 'record_video'],
    ];
    element.dataset.name = 'not_a_command_here';
  )";
  EXPECT_EQ(called_commands(script),
            (std::set<std::string>{"get_view", "dismiss_notice", "remove_capture", "capture_area", "record_video"}));
}

}  // namespace
}  // namespace zarn::app
