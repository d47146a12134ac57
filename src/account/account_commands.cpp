#include "account/account_commands.h"

#include <algorithm>

#include "account/session.h"
#include "account/session_store.h"
#include "account/sign_in.h"
#include "core/notice.h"
#include "core/thread_start.h"
#include "core/view.h"

namespace zarn {

void sign_in(App& app) {
  {
    std::lock_guard lock(app.state.session_mutex);
    if (app.state.session) return;
  }
  // The exchange claims the attempt in one step, so a second call during a running sign-in returns
  // here.
  if (app.state.signing_in.exchange(true)) return;
  // Cleared before the thread starts, so an earlier cancel does not stop this attempt.
  app.state.sign_in_cancel_requested.store(false);
  {
    std::lock_guard lock(app.state.account_problem_mutex);
    app.state.account_problem.reset();
  }
  if (start_detached([&app] { run_sign_in(app); }) == ThreadStart::Refused) {
    app.state.signing_in.store(false);
    std::lock_guard lock(app.state.account_problem_mutex);
    app.state.account_problem = sign_in_not_started_text;
  }
  push_view(app);
}

void cancel_sign_in(App& app) { app.state.sign_in_cancel_requested.store(true); }

void sign_out(App& app) {
  std::optional<std::string> token = load_refresh_token(app);
  clear_session(app);
  // A notice of the session's last capture ("Link copied…") speaks of a
  // list that sign-out has just emptied.
  clear_notice(app.state);
  {
    std::lock_guard lock(app.state.account_problem_mutex);
    app.state.account_problem.reset();
  }
  push_view(app);
  if (token) {
    // The session is already gone from this computer; without a thread for
    // the revocation the token simply expires at the identity service.
    (void)start_detached([config = app.config, t = std::move(*token)]() mutable {
      revoke_refresh_token(config, t);
      // Not kept in memory past the one request.
      std::fill(t.begin(), t.end(), '\0');
    });
  }
}

void register_account_commands(CommandTable& table, App& app) {
  table.add("sign_in", CommandThread::EventLoop, [&app](const Args&) {
    sign_in(app);
    return null_result();
  });
  table.add("cancel_sign_in", CommandThread::EventLoop, [&app](const Args&) {
    cancel_sign_in(app);
    return null_result();
  });
  table.add("sign_out", CommandThread::EventLoop, [&app](const Args&) {
    sign_out(app);
    return null_result();
  });
}

}  // namespace zarn
