// The content types the scheme handler serves the bundled files with.
#include <gtest/gtest.h>

#include "shell/gtk_shell.h"

namespace {

using zarn::linux_shell::content_type_for;

// Looks up one path per extension and compares the whole string, so a lost charset suffix fails
// too. The .bin path stands for files with no type of their own, and a mismatch prints its path.
TEST(BridgeRules, BundledFilesCarryTheirContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/index.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/icon.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/data.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
