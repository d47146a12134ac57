#pragma once
#include "core/app.h"

namespace zarn {

// Restores the stored session on a thread of its own, ends a session the
// identity service refuses, and pushes the view in every case.
void start_session_check(App& app);
// The same check on the calling thread.
void run_session_check(App& app);

}  // namespace zarn
