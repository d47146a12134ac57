#pragma once
#include "core/app.h"
#include "core/command_table.h"

namespace zarn {

// set_keep_copy, retry_upload, local_picture, copy_picture and save_as: the
// Pictures setting and what the list does with the captures kept here.
void register_kept_capture_commands(CommandTable& table, App& app);

}  // namespace zarn
