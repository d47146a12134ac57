#pragma once
#include "core/app.h"
#include "core/command_table.h"

namespace zarn {

inline constexpr const char* still_online =
    "Could not reach ZARN, so the screenshot is still online. Please try again.";

// When the system cannot start the deletion thread.
inline constexpr const char* removal_not_started = "Could not remove the capture. Please try again.";

// Withdraws a capture on the service; the entry leaves the list only once the
// service confirmed it. Runs on a thread of its own.
void delete_on_service(App& app, std::uint64_t id, std::string remote_id);

// remove_capture.
void register_remove_command(CommandTable& table, App& app);

}  // namespace zarn
