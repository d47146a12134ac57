#pragma once
#include <chrono>
#include <string>

namespace zarn {

// Addresses fixed at build time; tests build their own to reach a service of theirs.
struct Config {
  std::string service_url;
  std::string identity_url;
  std::string client_id;
  std::string dashboard_url;
  // How long a browser sign-in waits for the redirect; tests shorten it.
  std::chrono::milliseconds sign_in_time_limit{std::chrono::seconds(300)};
};

Config build_config();

}  // namespace zarn
