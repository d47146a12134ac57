#include "account/session_check.h"

#include <thread>

#include "account/session.h"
#include "core/view.h"

namespace zarn {

void run_session_check(App& app) {
  if (get_access_token(app).kind == TokenAnswer::Kind::SessionEnded) end_session(app);
  push_view(app);
}

void start_session_check(App& app) {
  std::thread([&app] { run_session_check(app); }).detach();
}

}  // namespace zarn
