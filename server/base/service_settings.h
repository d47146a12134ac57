// What the service's rooms are told at start: where it is reached from, its
// one client, and how long tokens and uploads last.
#pragma once

#include <cstdint>
#include <string>

namespace zarn::server {

struct ServiceSettings {
  std::string public_url;  // no trailing slash
  std::string client_id;
  std::int64_t token_lifetime = 3600;
  std::int64_t upload_lifetime = 900;
  std::uint64_t max_upload_bytes = 256ull << 20;
};

}  // namespace zarn::server
