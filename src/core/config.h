#pragma once
#include <chrono>
#include <filesystem>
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
  // The user's Pictures folder, found at start-up; empty keeps no copies (tests).
  std::filesystem::path pictures_folder;
  // The outbox is tried again after the first delay, doubled after each
  // failure up to the longest; tests shorten them.
  std::chrono::milliseconds outbox_first_delay{std::chrono::seconds(10)};
  std::chrono::milliseconds outbox_longest_delay{std::chrono::minutes(10)};
};

Config build_config();

}  // namespace zarn
