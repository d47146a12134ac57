// What each client address holds of the service: its connections and its
// buffered bytes, so that one address cannot take what every visitor shares.
// Addresses are counted as a network hands them out: IPv4 whole, IPv6 by its
// /64 (one subscriber's prefix). Only the event loop's thread uses a ledger.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zarn::server {

class AddressLedger {
 public:
  struct Caps {
    std::size_t connections = 0;
    std::size_t held_bytes = 0;
  };

  explicit AddressLedger(Caps caps) : caps_(caps) {}

  // The key `address` (in text) is counted under: "192.0.2.7" stays itself,
  // "2001:db8:1:2:aaaa::1" becomes "2001:db8:1:2::/64"; text that is no
  // address is kept as it is.
  static std::string key_of(std::string_view address);
  // The key that no cap applies to: a trusted proxy speaks for many clients.
  static std::string uncapped() { return {}; }

  // False when the address already holds as many connections as it may.
  bool open_connection(const std::string& key);
  void close_connection(const std::string& key);
  // False when the address would hold more buffered bytes than it may.
  bool reserve(const std::string& key, std::size_t bytes);
  void release(const std::string& key, std::size_t bytes);

 private:
  struct Use {
    std::size_t connections = 0;
    std::size_t held_bytes = 0;
  };
  void forget_if_unused(std::unordered_map<std::string, Use>::iterator it);

  Caps caps_;
  std::unordered_map<std::string, Use> uses_;
};

}  // namespace zarn::server
