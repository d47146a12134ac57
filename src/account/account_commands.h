#pragma once
#include "core/app.h"
#include "core/command_table.h"

namespace zarn {

// sign_in, cancel_sign_in and sign_out, all on the event-loop thread.
void register_account_commands(CommandTable& table, App& app);

// The commands' work, for callers outside the table.
void sign_in(App& app);
void cancel_sign_in(App& app);
void sign_out(App& app);

}  // namespace zarn
