// A system that cannot make one more thread: every flow that starts one tells
// the user and leaves the program able to try again, instead of throwing
// through the toolkit callback that asked (which ends the program).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <thread>

#include "account/account_commands.h"
#include "account/session_check.h"
#include "app/wiring.h"
#include "capture/remove_capture.h"
#include "fake_services.h"

namespace zarn::app {
namespace {

// The address space of this process, in bytes.
rlim_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  }
  return 0;
}

// Leaves the process room for small allocations but not for a new thread's
// stack, the way a system out of memory or threads refuses one. Root is
// bound by this limit too.
class ThreadsRefused {
 public:
  ThreadsRefused() {
    ::getrlimit(RLIMIT_AS, &before_);
    rlimit lowered = before_;
    lowered.rlim_cur = mapped_bytes() + (2u << 20);
    applied_ = ::setrlimit(RLIMIT_AS, &lowered) == 0;
  }
  ~ThreadsRefused() { ::setrlimit(RLIMIT_AS, &before_); }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;

  // Whether the system really refuses a thread now: without it the tests below prove nothing.
  bool holds() const {
    if (!applied_) return false;
    try {
      std::thread([] {}).join();
      return false;
    } catch (const std::system_error&) {
      return true;
    }
  }

 private:
  rlimit before_{};
  bool applied_ = false;
};

struct Program {
  Program() : app(Store{}, services(), Config{}), flows(app) { register_commands(table, app, flows); }
  Services services() {
    Services made;
    made.events = &events;
    return made;
  }
  std::optional<Notice> notice() {
    std::lock_guard lock(app.state.notice_mutex);
    return app.state.notice;
  }
  std::size_t views_pushed() {
    std::lock_guard lock(events.mutex);
    return events.events.size();
  }
  RecordingEvents events;
  App app;
  CaptureFlows flows;
  CommandTable table;
};

TEST(ThreadRefused, ACaptureTellsTheUserAndIsNoLongerMarkedRunning) {
  Program program;
  {
    ThreadsRefused refused;
    ASSERT_TRUE(refused.holds());
    on_capture_item(program.flows, Action::Area);
  }
  EXPECT_FALSE(program.app.state.capturing);
  EXPECT_EQ(program.notice(), (Notice{NoticeKind::Problem, "Could not start the capture. Please try again."}));
  EXPECT_EQ(program.views_pushed(), 1u);
}

TEST(ThreadRefused, ARemovalTellsTheUserAndKeepsTheEntry) {
  Program program;
  {
    std::lock_guard lock(program.app.state.store_mutex);
    add_entry(program.app.state.store, "r1", "u", "i", 1, 1, 1, CaptureMedia::Picture);
  }
  CommandResult result;
  {
    ThreadsRefused refused;
    ASSERT_TRUE(refused.holds());
    result = program.table.call("remove_capture", CommandInput{nlohmann::json{{"id", 1}}});
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(program.notice(), (Notice{NoticeKind::Problem, "Could not remove the capture. Please try again."}));
  EXPECT_EQ(program.views_pushed(), 1u);
  std::lock_guard lock(program.app.state.store_mutex);
  EXPECT_TRUE(find_entry(program.app.state.store, 1).has_value());
}

TEST(ThreadRefused, TheStartUpSessionCheckStillGivesTheWindowItsFirstView) {
  Program program;
  {
    ThreadsRefused refused;
    ASSERT_TRUE(refused.holds());
    start_session_check(program.app);
  }
  EXPECT_EQ(program.views_pushed(), 1u);
  EXPECT_EQ(program.notice(), std::nullopt);
}

TEST(ThreadRefused, ASignInTellsTheUserAndCanBeTriedAgain) {
  Program program;
  {
    ThreadsRefused refused;
    ASSERT_TRUE(refused.holds());
    sign_in(program.app);
  }
  EXPECT_FALSE(program.app.state.signing_in);
  std::lock_guard lock(program.app.state.account_problem_mutex);
  EXPECT_EQ(program.app.state.account_problem, "Could not start signing in. Please try again.");
}

}  // namespace
}  // namespace zarn::app
