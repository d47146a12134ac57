#pragma once
#include <string>

namespace zarn {

// Addresses fixed at build time; tests build their own to reach a service of theirs.
struct Config {
  std::string service_url;
  std::string identity_url;
  std::string client_id;
  std::string dashboard_url;
};

Config build_config();

}  // namespace zarn
