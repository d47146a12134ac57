#pragma once
// Which of the installed portal back ends serves this desktop. The portal
// front end (1.16) takes, for each interface, a back end whose `UseIn` names
// a desktop of XDG_CURRENT_DESKTOP, and where none does, any back end that
// has the interface: on GNOME with KDE's portal installed beside it, KDE's
// shortcuts back end answers, binds nothing and leaves nothing to follow. A
// client that wants the desktop's own answer asks the same question first.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::portal {

// What one `.portal` file says of its back end.
struct PortalBackend {
  std::vector<std::string> interfaces;
  std::vector<std::string> use_in;
};

// The back ends described in `folder`; files that do not read as portal files are left out.
std::vector<PortalBackend> read_portal_backends(const std::filesystem::path& folder);

// Whether a back end meant for one of `current_desktops` (XDG_CURRENT_DESKTOP,
// colon-separated, compared without case as the portal does) has `interface`.
bool desktop_backend_has(const std::vector<PortalBackend>& backends, std::string_view current_desktops,
                         std::string_view interface);

// The same for the installed back ends (XDG_DESKTOP_PORTAL_DIR, as the portal
// reads it, or Debian's folder) and this session's desktop.
bool desktop_portal_has(std::string_view interface);

}  // namespace zarn::platform::portal
