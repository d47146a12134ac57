#include "http/address_ledger.h"

#include <gtest/gtest.h>

namespace zarn::server {
namespace {

TEST(AddressLedger, CountsIpv6ByItsSlash64AndIpv4Whole) {
  struct Case {
    const char* address;
    const char* key;
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"2001:DB8:1:2:ffff::", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      // The IPv4 address inside an IPv6 socket's address is still one address.
      {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressLedger::key_of(c.address), c.key) << c.address;
}

TEST(AddressLedger, HoldsEachAddressToItsCapsAndGivesBackWhatIsReleased) {
  AddressLedger ledger({.connections = 2, .held_bytes = 100});
  EXPECT_TRUE(ledger.open_connection("a"));
  EXPECT_TRUE(ledger.open_connection("a"));
  EXPECT_FALSE(ledger.open_connection("a"));
  EXPECT_TRUE(ledger.open_connection("b"));
  ledger.close_connection("a");
  EXPECT_TRUE(ledger.open_connection("a"));

  EXPECT_TRUE(ledger.reserve("a", 60));
  EXPECT_FALSE(ledger.reserve("a", 41));
  EXPECT_TRUE(ledger.reserve("b", 100));
  ledger.release("a", 60);
  EXPECT_TRUE(ledger.reserve("a", 100));
  // A trusted proxy speaks for many clients: nothing caps it.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(ledger.open_connection(AddressLedger::uncapped()));
  EXPECT_TRUE(ledger.reserve(AddressLedger::uncapped(), 1000));
}

}  // namespace
}  // namespace zarn::server
