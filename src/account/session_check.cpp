#include "account/session_check.h"

#include "account/session.h"
#include "core/thread_start.h"
#include "core/view.h"

namespace zarn {

void run_session_check(App& app) {
  if (get_access_token(app).kind == TokenAnswer::Kind::SessionEnded) end_session(app);
  push_view(app);
}

void start_session_check(App& app) {
  // Without the check the window still gets its first real view; the first
  // flow that needs the session restores it then.
  if (start_detached([&app] { run_session_check(app); }) == ThreadStart::Refused) push_view(app);
}

}  // namespace zarn
