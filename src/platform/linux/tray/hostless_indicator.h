#pragma once
// Where no tray host answers, the indicator library falls back to an XEmbed
// status icon. Wayland has no XEmbed tray, so there the fallback can only fail
// (and says so on standard error at every start): the indicator is made
// without it and simply waits for a host to appear.
#include <libayatana-appindicator/app-indicator.h>

namespace zarn::linux_tray {

enum class HostlessFallback { StatusIcon, None };

// The session's choice: none on Wayland, the status icon elsewhere.
HostlessFallback hostless_fallback_for_session();

// As app_indicator_new_with_path, for the application-status category.
AppIndicator* make_indicator(const char* id, const char* icon_name, const char* icon_folder, HostlessFallback fallback);

}  // namespace zarn::linux_tray
