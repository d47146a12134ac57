// Which installed portal back end answers for this desktop, read from the
// portal files as Debian installs them side by side.
#include "platform/linux/portal/portal_backends.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace {

using zarn::platform::portal::desktop_backend_has;
using zarn::platform::portal::read_portal_backends;

constexpr const char* shortcuts = "org.freedesktop.impl.portal.GlobalShortcuts";

class PortalBackends : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zarn-portals.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // As the GNOME, KDE and GTK packages of Debian 12 describe themselves.
    std::ofstream(folder_ / "gnome.portal")
        << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\n"
           "Interfaces=org.freedesktop.impl.portal.Access;org.freedesktop.impl.portal.Screenshot;"
           "org.freedesktop.impl.portal.ScreenCast;\nUseIn=gnome\n";
    std::ofstream(folder_ / "kde.portal")
        << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\n"
           "Interfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.GlobalShortcuts;\n"
           "UseIn=KDE\n";
    std::ofstream(folder_ / "gtk.portal") << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
                                             "Interfaces=org.freedesktop.impl.portal.FileChooser;\nUseIn=gnome\n";
    std::ofstream(folder_ / "broken.portal") << "not a key file [";
    std::ofstream(folder_ / "notes.txt")
        << "[portal]\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=gnome\n";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(PortalBackends, OnlyABackEndMeantForTheCurrentDesktopCounts) {
  const auto backends = read_portal_backends(folder_);
  ASSERT_EQ(backends.size(), 3u);  // the broken file and the one that is no portal file left out
  struct Case {
    const char* desktops;
    const char* interface;
    bool has;
  };
  const Case cases[] = {
      {"GNOME", shortcuts, false},  // KDE's back end is installed, but not for GNOME
      {"KDE", shortcuts, true},
      {"kde", shortcuts, true},  // compared without case, as the portal does
      {"ubuntu:GNOME", "org.freedesktop.impl.portal.Screenshot", true},
      {"sway", "org.freedesktop.impl.portal.Screenshot", false},
      {"", shortcuts, false},
      {"Unity:KDE", shortcuts, true},
      {"GNOME", "org.freedesktop.impl.portal.FileChooser", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktop_backend_has(backends, c.desktops, c.interface), c.has) << c.desktops << " " << c.interface;
}

TEST_F(PortalBackends, AMissingFolderHasNoBackEnds) { EXPECT_TRUE(read_portal_backends(folder_ / "absent").empty()); }

}  // namespace
