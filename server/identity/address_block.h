// The part of a client's address that names one subscriber: an IPv4 address
// whole, an IPv6 address by its /64, since one home or server is handed a
// whole /64 and can take any address in it.
#pragma once

#include <string>
#include <string_view>

namespace zarn::server {

// "192.0.2.7" stays itself, "2001:db8:1:2:aaaa::1" becomes "2001:db8:1:2::/64";
// text that is no address is kept as it is.
std::string address_block(std::string_view address);

}  // namespace zarn::server
