// The share cache may answer from memory only what a withdrawal cannot have
// touched: these cases are the orders of events that could leave a withdrawn
// capture served.
#include "records/share_cache.h"

#include <gtest/gtest.h>

namespace zarn::server {
namespace {

constexpr std::int64_t now = 1'000'000;

Capture confirmed(const std::string& share) {
  Capture capture;
  capture.id = "id-" + share;
  capture.share = share;
  capture.confirmed = true;
  return capture;
}

class ShareCacheTest : public ::testing::Test {
 protected:
  ShareCacheTest() { cache.resume(); }
  ShareCache cache{4};
};

TEST_F(ShareCacheTest, KeepsConfirmedCapturesOnly) {
  cache.keep(confirmed("a"), cache.generation());
  Capture unconfirmed = confirmed("b");
  unconfirmed.confirmed = false;
  cache.keep(unconfirmed, cache.generation());
  ASSERT_TRUE(cache.find("a", now));
  EXPECT_EQ(cache.find("a", now)->id, "id-a");
  EXPECT_FALSE(cache.find("b", now)) << "a capture not yet confirmed can still change";
}

TEST_F(ShareCacheTest, AWithdrawalHeardDuringAReadWinsOverTheReadsAnswer) {
  const auto before = cache.generation();
  cache.forget("a");  // heard while the database answered with the capture as it was
  cache.keep(confirmed("a"), before);
  EXPECT_FALSE(cache.find("a", now));
  cache.keep(confirmed("a"), cache.generation());
  cache.forget("a");
  EXPECT_FALSE(cache.find("a", now));
}

TEST_F(ShareCacheTest, NothingIsAnsweredOrKeptWhileWithdrawalsMayGoUnheard) {
  ShareCache fresh(4);
  fresh.keep(confirmed("a"), fresh.generation());
  EXPECT_FALSE(fresh.find("a", now)) << "kept before listening began";

  cache.keep(confirmed("a"), cache.generation());
  const auto before = cache.generation();
  cache.suspend();
  EXPECT_FALSE(cache.find("a", now));
  cache.keep(confirmed("b"), cache.generation());
  cache.resume();
  cache.keep(confirmed("c"), before);  // read before the channel broke
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(ShareCacheTest, AnExpiredCaptureIsForgottenTheMomentItExpires) {
  Capture expiring = confirmed("a");
  expiring.expires_at = now + 1;
  cache.keep(expiring, cache.generation());
  EXPECT_TRUE(cache.find("a", now));
  EXPECT_FALSE(cache.find("a", now + 1));
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(ShareCacheTest, StaysWithinItsCapacity) {
  for (const char* share : {"a", "b", "c", "d", "e", "f"}) cache.keep(confirmed(share), cache.generation());
  EXPECT_LE(cache.size(), 4u);
  EXPECT_TRUE(cache.find("f", now));
}

}  // namespace
}  // namespace zarn::server
