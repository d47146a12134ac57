// Names a desktop back end of the test's own as the only portal of a desktop
// called "zarntest", for a portal front end started with
// XDG_DESKTOP_PORTAL_DIR at `folder`.
#pragma once
#include <filesystem>
#include <fstream>

namespace zarn::test {

inline constexpr const char* test_backend_name = "org.freedesktop.impl.portal.desktop.zarntest";

inline void write_portal_file(const std::filesystem::path& folder, const char* interface) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "zarntest.portal")
      << "[portal]\nDBusName=" << test_backend_name << "\nInterfaces=" << interface << ";\nUseIn=zarntest\n";
}

}  // namespace zarn::test
