// Command-line options of zarn-cloud.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/service_settings.h"

namespace zarn::server {

struct Options {
  std::string host = "127.0.0.1";
  int port = 47800;                    // 0: any free port
  std::filesystem::path data;          // the data folder
  std::string public_url;              // empty: http:// + the address it listens on
  std::string client_id;               // the one public client accepted
  std::int64_t token_lifetime = 3600;  // access tokens, seconds
  std::int64_t upload_lifetime = 900;  // upload policies, seconds
  std::uint64_t max_upload_bytes = 256ull << 20;
  std::string trusted_proxy;         // address of a TLS proxy whose X-Forwarded-For is believed
  std::filesystem::path clock_file;  // empty: the system clock alone
  std::string database;              // empty: SQLite in the data folder; else a postgresql:// address
  std::filesystem::path secrets;     // empty: the data folder's secrets/
  std::string bucket;                // empty: files in the data folder; else an S3 bucket
  std::string s3_endpoint;           // empty: AWS's endpoint of the region
  std::string s3_region = "us-east-1";
  std::filesystem::path s3_credentials;  // empty: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY
  // What the open internet may hold of the service (http/server_limits.h).
  std::size_t max_connections = 16384;
  std::size_t connections_per_address = 256;
  std::size_t held_bytes_per_address = 32u << 20;
  // How accounts are made and what each may hold.
  SignUpSettings sign_up;
  CaptureQuota quota;
  std::int64_t sweep_interval = 60;  // seconds between the timed clean-ups
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. The error is a one-line message.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

std::string usage();

// `zarn-cloud invite`: makes one invite code and prints it.
struct InviteCommand {
  std::filesystem::path data;  // empty: the default data folder
  std::string database;        // empty: SQLite in the data folder
  std::int64_t lifetime = 7 * 24 * 3600;
};

// Parses the arguments after "invite".
std::expected<InviteCommand, std::string> parse_invite_command(const std::vector<std::string>& args);

// The data folder when --data is not given: $XDG_DATA_HOME/zarn-cloud or ~/.local/share/zarn-cloud.
std::filesystem::path default_data_folder();

}  // namespace zarn::server
