// The pieces behind the limits on sign-up and the timed sweeps, on their own:
// the token bucket, the sign-up gate, the sweeper and the
// PostgreSQL lock that lets one process of many sweep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/sweeper.h"
#include "identity/sign_up_gate.h"
#include "identity/token_bucket.h"
#include "records/postgres_database.h"
#include "test_storage.h"

namespace zarn::server {
namespace {

using namespace std::chrono_literals;

TEST(TokenBucket, TakesItsBurstThenRefillsAtItsRate) {
  const auto start = TokenBucket::Clock::time_point{} + 1000h;
  TokenBucket bucket(RateLimit{3, 6}, start);  // one token every 10 minutes
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bucket.take(start), 0s) << i;
  EXPECT_EQ(bucket.take(start), 600s);
  EXPECT_EQ(bucket.take(start + 599s), 1s);
  EXPECT_EQ(bucket.take(start + 600s), 0s);
  EXPECT_FALSE(bucket.full(start + 600s));
  EXPECT_TRUE(bucket.full(start + 600s + 30min));
  // Never more than the burst, however long it rested.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bucket.take(start + 100h), 0s) << i;
  EXPECT_GT(bucket.take(start + 100h), 0s);
  // A bucket that never refills still names a wait.
  TokenBucket once(RateLimit{1, 0}, start);
  EXPECT_EQ(once.take(start), 0s);
  EXPECT_EQ(once.take(start + 100h), 3600s);
}

TEST(SignUpGate, OneCreationHashesAtATimeWithinBothRates) {
  const auto now = SignUpGate::Clock::time_point{} + 1000h;
  SignUpGate gate(SignUpSettings{.mode = SignUpMode::Open, .per_address = {1, 6}, .overall = {3, 600}}, now);
  {
    auto first = gate.admit("192.0.2.1", now);
    ASSERT_TRUE(first.ticket);
    // The room to hash is taken: refused at once, for a second.
    auto meanwhile = gate.admit("198.51.100.9", now);
    EXPECT_FALSE(meanwhile.ticket);
    EXPECT_EQ(meanwhile.retry_after, 1s);
  }
  // One an address, then one every 10 minutes.
  EXPECT_EQ(gate.admit("192.0.2.1", now).retry_after, 600s);
  EXPECT_TRUE(gate.admit("2001:db8::1", now).ticket);
  // Another address of the same /64 is the same subscriber.
  EXPECT_EQ(gate.admit("2001:db8::2:3", now).retry_after, 600s);
  // Three in all at once, whatever the addresses, then one every 6 seconds.
  EXPECT_TRUE(gate.admit("198.51.100.1", now).ticket);
  EXPECT_EQ(gate.admit("198.51.100.2", now).retry_after, 6s);
  EXPECT_TRUE(gate.admit("198.51.100.3", now + 6s).ticket);
}

TEST(Sweeper, RunsEverySweepOnItsTimerWhenTheGateLetsIt) {
  std::atomic<bool> open{false};
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::vector<std::int64_t> times;
  Sweeper sweeper(10ms, [&] { return open.load(); });
  sweeper.add("first", [&](std::int64_t now) {
    times.push_back(now);
    ++first;
  });
  sweeper.add("second", [&](std::int64_t) { ++second; });
  EXPECT_FALSE(sweeper.sweep_now());
  EXPECT_EQ(first.load(), 0);
  EXPECT_TRUE((open = true, sweeper.sweep_now()));
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 1);
  EXPECT_GT(times.at(0), 1'600'000'000);  // the service's clock, in seconds

  sweeper.start();
  for (auto waited = 0ms; second.load() < 4 && waited < 5s; waited += 5ms) std::this_thread::sleep_for(5ms);
  sweeper.stop();
  const int stopped_at = second.load();
  EXPECT_GE(stopped_at, 4);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(second.load(), stopped_at);
}

// Of several processes on one database one sweeps, and another takes over
// when it goes.
TEST(SweepLeader, OneProcessOfManyLeadsTheSweeps) {
  const std::string database = cloud::testing::fresh_postgres_database();
  auto first = open_postgres_database(database);
  auto second = open_postgres_database(database);
  ASSERT_TRUE(first && second) << (first ? "" : first.error()) << (second ? "" : second.error());
  EXPECT_TRUE((*first)->lead_sweeps());
  EXPECT_FALSE((*second)->lead_sweeps());
  EXPECT_TRUE((*first)->lead_sweeps());
  // The lock goes with the first one's session, a moment after it closes.
  first->reset();
  bool took_over = false;
  for (auto waited = 0ms; !took_over && waited < 5s; waited += 20ms) {
    took_over = (*second)->lead_sweeps();
    if (!took_over) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(took_over);
}

}  // namespace
}  // namespace zarn::server
