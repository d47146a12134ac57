#pragma once
#include "core/app.h"
#include "core/command_table.h"

namespace zarn {

inline constexpr const char* entry_gone = "That capture is no longer in the list.";
inline constexpr const char* login_start_missing = "Starting at login is not available on this desktop.";

// get_view, set_open_after, get_login_start, set_login_start, copy_link, open_link,
// dismiss_notice, open_dashboard.
void register_core_commands(CommandTable& table, App& app);

}  // namespace zarn
