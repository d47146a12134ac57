// Withdrawing a capture through the remove_capture command, against a real
// zarn-cloud; the deletion runs on its own thread and ends with a pushed view.
#include "capture/remove_capture.h"
#include "capture/screenshot_share.h"
#include "core/command_table.h"
#include "flow_support.h"

namespace zarn::flows_test {
namespace {

using json = nlohmann::json;

// Checks what a remove_capture call does to the list in memory, the saved file, the notice, the
// session and the service. A test signs in, shares captures, then calls the command through the
// table with an entry's id. The command's own answer is null whatever happens later, so the tests
// wait for pushed views before they look at the outcome. The number of pushes must therefore be
// read before the call whose pushes are awaited.
class Removing : public CloudFlowTest {
 protected:
  void SetUp() override {
    CloudFlowTest::SetUp();
    register_remove_command(table, *app);
  }

  // A capture really on the service, shared the way the program shares one.
  Entry shared_capture(std::uint32_t seed) {
    // The list is read right after sharing, and the newest entry stands at the front. An empty
    // list fails the test but yields a blank Entry, because EXPECT does not stop the caller and
    // front() on an empty list is undefined.
    share_screenshot(*app, pattern_capture(20, 10, seed));
    auto list = history();
    EXPECT_FALSE(list.empty());
    return list.empty() ? Entry{} : list.front();
  }

  // Calls remove_capture and waits for the pushes of the deletion threads it started.
  CommandResult remove(std::uint64_t id, int threads = 1) {
    // Counted before the call: a deletion that ends quickly could push before a later count, and
    // the wait would then expect one push too many.
    const std::size_t before = events.views().size();
    auto result = table.call("remove_capture", CommandInput{json{{"id", id}}});
    EXPECT_TRUE(events.wait_for(before + static_cast<std::size_t>(threads)));
    return result;
  }

  void expect_null(const CommandResult& result) {
    // The ASSERT guards the dereference below. It leaves only this helper, so the calling test
    // runs on after a failure.
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(std::get<JsonValue>(*result).is_null());
  }

  CommandTable table;
};

TEST_F(Removing, AConfirmedDeletionTakesTheEntryOutOfTheListAndTheFile) {
  sign_in();
  const Entry kept = shared_capture(1);
  const Entry gone = shared_capture(2);
  clear_notice(app->state);
  int status = 0;
  // Fetching the picture first gives the 404 further down its meaning: it was online until the
  // deletion.
  http_get(gone.image_url, &status);
  ASSERT_EQ(status, 200);

  expect_null(remove(gone.id));

  EXPECT_EQ(history(), std::vector<Entry>{kept});
  EXPECT_EQ(load_store(app->state.store.path).history, std::vector<Entry>{kept});
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(view()["history"].size(), 1u);
  http_get(gone.image_url, &status);
  EXPECT_EQ(status, 404);
  http_get(kept.image_url, &status);
  EXPECT_EQ(status, 200);
}

// What the service or the session says, and what becomes of the list.
TEST_F(Removing, RefusalsKeepTheEntryOrEndTheSession) {
  struct Case {
    std::string name;
    std::function<void(Entry&)> setup;  // may change the entry before it is removed
    bool session_ends;
  };
  const std::string nowhere = closed_address();
  auto& self = *this;
  const std::vector<Case> cases{
      {"unknown to the service (404)",
       [&](Entry& e) {
         self.sign_in();
         e.remote_id = "0123456789abcdef0123456789abcdef";
       },
       false},
      {"service unreachable",
       [&](Entry&) {
         self.sign_in();
         self.app->config.service_url = nowhere + "/v1";
       },
       false},
      {"identity service unreachable",
       [&](Entry&) {
         self.sign_in();
         // The service address still works in this case, so the deletion can only fail at the
         // identity address. That needs the session gone from memory, or the deletion could go
         // through without asking there.
         self.app->state.session.reset();
         self.app->config.identity_url = nowhere;
       },
       false},
      {"session revoked (401)", [&](Entry&) { self.revoke(self.sign_in().access_token); }, true},
      {"stored session refused", [&](Entry&) { (void)self.credentials.write("session", "not-a-token"); }, true},
      {"signed out", [](Entry&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app = std::make_unique<App>(fresh_store(), Services{&clipboard, &opener, &events, &windows, nullptr, &credentials},
                                Config{peer.url() + "/v1", service->base_url(), build::client_id, ""});
    // The old commands were registered with the App just replaced, so the table is emptied and
    // filled again for the new one.
    table = CommandTable{};
    register_remove_command(table, *app);
    credentials.values.clear();
    // A real capture on the service, so only the case's own twist can make the deletion fail.
    sign_in();
    Entry entry = shared_capture(9);
    // A second, newer entry pushes the shared one to the back. It shows that a refusal leaves the
    // order alone, and that an ended session clears the whole list, not just the entry being
    // removed.
    const Entry other = [&] {
      std::lock_guard lock(app->state.store_mutex);
      add_entry(app->state.store, "other", "http://127.0.0.1:1/s/o", "http://127.0.0.1:1/s/o/image", 1, 1, 1,
                zarn::CaptureMedia::Picture);
      return app->state.store.history.front();
    }();
    clear_notice(app->state);
    {
      // Sharing needed a session, but each case must start without one, in memory or stored; setup
      // then signs in again where the case calls for it.
      std::lock_guard lock(app->state.session_mutex);
      app->state.session.reset();
    }
    credentials.values.clear();
    c.setup(entry);
    // setup changes only the local copy, while the command receives nothing but the id. A changed
    // remote_id must therefore be written to the stored entry, which is at the back because the
    // other one was added after it.
    if (entry.remote_id != history().back().remote_id) {
      std::lock_guard lock(app->state.store_mutex);
      app->state.store.history.back().remote_id = entry.remote_id;
    }

    expect_null(remove(entry.id));

    if (c.session_ends) {
      EXPECT_TRUE(history().empty());
      EXPECT_EQ(account_problem(), std::optional<std::string>("Your session ended. Please sign in again."));
      EXPECT_EQ(notice(), std::nullopt);
      EXPECT_FALSE(has_session());
      EXPECT_TRUE(credentials.snapshot().empty());
      EXPECT_EQ(view()["account"]["problem"], "Your session ended. Please sign in again.");
    } else {
      EXPECT_EQ(history().size(), 2u);
      EXPECT_EQ(history().front(), other);
      EXPECT_EQ(history().back().id, entry.id);
      EXPECT_EQ(notice(), (Notice{NoticeKind::Problem,
                                  "Could not reach ZARN, so the screenshot is still online. Please try again."}));
      EXPECT_EQ(account_problem(), std::nullopt);
    }
  }
}

TEST_F(Removing, ARetryAfterTheNetworkIsBackRemovesTheEntry) {
  sign_in();
  const Entry entry = shared_capture(3);
  const std::string reachable = app->config.service_url;
  app->config.service_url = closed_address() + "/v1";
  expect_null(remove(entry.id));
  EXPECT_EQ(notice(), (Notice{NoticeKind::Problem,
                              "Could not reach ZARN, so the screenshot is still online. Please try again."}));
  // The failed attempt must leave the entry in place, since the retry finds it by the same id.
  ASSERT_EQ(history().size(), 1u);

  app->config.service_url = reachable;
  expect_null(remove(entry.id));
  EXPECT_TRUE(history().empty());
}

TEST_F(Removing, TwoQuickRemovalsOfTheSameEntryRemoveItOnce) {
  sign_in();
  const Entry kept = shared_capture(4);
  const Entry entry = shared_capture(5);
  clear_notice(app->state);
  const std::size_t before = events.views().size();

  // Calls the table directly, because remove would wait for the first deletion to end before the
  // second was asked for.
  expect_null(table.call("remove_capture", CommandInput{json{{"id", entry.id}}}));
  expect_null(table.call("remove_capture", CommandInput{json{{"id", entry.id}}}));
  ASSERT_TRUE(events.wait_for(before + 2));

  EXPECT_EQ(history(), std::vector<Entry>{kept});
  EXPECT_EQ(load_store(app->state.store.path).history, std::vector<Entry>{kept});
  // Two deletions reached the service; it refuses the one that came second.
  std::vector<std::string> deletes;
  for (const auto& line : peer.lines()) {
    if (line.starts_with("DELETE")) deletes.push_back(line);
  }
  EXPECT_EQ(deletes, (std::vector<std::string>(2, "DELETE /v1/captures/" + entry.remote_id)));
  EXPECT_EQ(notice(), (Notice{NoticeKind::Problem,
                              "Could not reach ZARN, so the screenshot is still online. Please try again."}));
}

TEST_F(Removing, AnIdentifierNeverHandedOutChangesNothing) {
  sign_in();
  const Entry entry = shared_capture(6);
  const std::string file = read_file(app->state.store.path);
  clear_notice(app->state);
  const std::size_t requests = peer.requests().size();
  const std::size_t pushes = events.views().size();

  // Not called through remove, which waits for a push; here none may come.
  auto result = table.call("remove_capture", CommandInput{json{{"id", entry.id + 1000}}});
  expect_null(result);
  EXPECT_EQ(history(), std::vector<Entry>{entry});
  EXPECT_EQ(read_file(app->state.store.path), file);

  // A deletion the unknown identifier had started would have run side by side
  // with this one, which was asked for later: wait until the later one has
  // ended, so the first one would have reached the service and pushed too.
  expect_null(table.call("remove_capture", CommandInput{json{{"id", entry.id}}}));
  // Waits for one push at a time until a view has an empty list. If pushes was 3, it waits for the
  // 4th view, and goes on to a 5th if the entry is still listed. A stray push from the unknown id
  // would then show in the exact counts below.
  for (std::size_t seen = pushes + 1;; ++seen) {
    ASSERT_TRUE(events.wait_for(seen)) << "the removal of the real entry never ended";
    if (json::parse(events.views().back())["history"].empty()) break;
  }
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(events.views().size(), pushes + 1);
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), requests + 1);
  EXPECT_EQ(seen.back().method + " " + seen.back().target, "DELETE /v1/captures/" + entry.remote_id);
  EXPECT_EQ(notice(), std::nullopt);
}

}  // namespace
}  // namespace zarn::flows_test
