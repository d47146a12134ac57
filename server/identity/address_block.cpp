#include "identity/address_block.h"

#include <arpa/inet.h>

#include <cstring>

namespace zarn::server {

std::string address_block(std::string_view address) {
  const std::string text(address);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  // An IPv4 address written the IPv6 way is still one IPv4 address.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return text;
  std::memset(v6.s6_addr + 8, 0, 8);
  char out[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, out, sizeof out);
  return std::string(out) + "/64";
}

}  // namespace zarn::server
