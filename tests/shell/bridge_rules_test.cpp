// The rules the scheme handler applies before it runs a command or serves a file.
#include <gtest/gtest.h>

#include "shell/gtk_shell.h"

namespace {

using zarn::linux_shell::command_request_allowed;
using zarn::linux_shell::content_type_for;

TEST(BridgeRules, OnlyTheProgramsOwnPagesRunCommands) {
  struct Case {
    const char* view_uri;
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"zarn://app/index.html", nullptr, true},
      {"zarn://app/editor.html", "zarn://app", true},
      {"zarn://app/index.html", "null", false},                 // sandboxed or opaque frame
      {"zarn://app/index.html", "https://evil.example", false},  // framed web page
      {"zarn://app/index.html", "zarn://app.evil", false},
      {"https://evil.example/", nullptr, false},                 // a view that left the program
      {"zarn://application/index.html", nullptr, false},
      {"about:blank", nullptr, false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_request_allowed(c.view_uri, c.origin), c.allowed)
        << (c.view_uri ? c.view_uri : "(none)") << " " << (c.origin ? c.origin : "(none)");
  }
}

TEST(BridgeRules, BundledFilesCarryTheirContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/index.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},   {"/icon.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},                  {"/data.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
