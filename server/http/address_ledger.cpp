/*
 * Counts connections and buffered bytes per key, normally one made by key_of(), and refuses what
 * would pass a cap. Each successful open or reserve is to be undone with the same key and amount.
 * Entries with nothing left are dropped, so the map does not grow with every address seen.
 */
#include "http/address_ledger.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace zarn::server {

std::string AddressLedger::key_of(std::string_view address) {
  const std::string text(address);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  // An IPv4 address written the IPv6 way is still one IPv4 address.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return text;
  // The first 64 bits name the subscriber's network; the rest is theirs to vary.
  std::memset(v6.s6_addr + 8, 0, 8);
  // Writing the address anew gives one spelling per network: "2001:DB8:1:2::5" and
  // "2001:db8:1:2:0::9" both become "2001:db8:1:2::/64".
  char key[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, key, sizeof key);
  return std::string(key) + "/64";
}

bool AddressLedger::open_connection(const std::string& key) {
  if (key.empty()) return true;
  const auto it = uses_.try_emplace(key).first;
  if (it->second.connections >= caps_.connections) {
    // try_emplace may have just added this entry; a refusal must not leave it behind empty.
    forget_if_unused(it);
    return false;
  }
  ++it->second.connections;
  return true;
}

void AddressLedger::close_connection(const std::string& key) {
  auto it = uses_.find(key);
  if (it == uses_.end()) return;
  it->second.connections -= std::min<std::size_t>(1, it->second.connections);
  forget_if_unused(it);
}

bool AddressLedger::reserve(const std::string& key, std::size_t bytes) {
  if (key.empty()) return true;
  const auto it = uses_.try_emplace(key).first;
  if (it->second.held_bytes + bytes > caps_.held_bytes) {
    forget_if_unused(it);
    return false;
  }
  it->second.held_bytes += bytes;
  return true;
}

void AddressLedger::release(const std::string& key, std::size_t bytes) {
  auto it = uses_.find(key);
  if (it == uses_.end()) return;
  // Clamped so the unsigned count cannot wrap: releasing 150 of 100 held leaves 0.
  it->second.held_bytes -= std::min(bytes, it->second.held_bytes);
  forget_if_unused(it);
}

void AddressLedger::forget_if_unused(std::unordered_map<std::string, Use>::iterator it) {
  if (it->second.connections == 0 && it->second.held_bytes == 0) uses_.erase(it);
}

}  // namespace zarn::server
