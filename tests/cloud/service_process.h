// A zarn-cloud of the test's own: started on a free loopback port with a
// temporary data folder, stopped and removed when the object goes.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/identity_client.h"
#include "cloud/service_client.h"

namespace zarn::cloud::testing {

// The zarn-cloud executable this build made.
std::string default_service_binary();

// Starts args[0] (looked up in PATH when it has no slash) with the arguments,
// no input, and its output and errors written to the two files; its process
// id, or the error number of posix_spawn.
std::expected<pid_t, int> spawn_with_output(std::vector<std::string> args, const std::filesystem::path& out_file,
                                            const std::filesystem::path& err_file);

class ServiceProcess {
 public:
  // Starts the service with --listen 127.0.0.1:0 --data <temp> and the extra
  // arguments, and waits until it listens. Throws std::runtime_error with the
  // service's own output when it does not come up.
  explicit ServiceProcess(std::vector<std::string> extra_args = {}, std::string binary = default_service_binary());
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:PORT"
  int port() const { return port_; }
  pid_t pid() const { return pid_; }  // for reading the process's memory in /proc
  const std::filesystem::path& data_folder() const { return data_; }
  // The --database it was started with; empty for SQLite in the data folder.
  const std::string& database() const { return database_; }

  // Client settings pointing at this service: identity at the base address,
  // captures at base + "/v1", the build's client id.
  IdentityConfig identity_config() const;
  ServiceConfig service_config() const;

  // Stops the service (SIGTERM, then SIGKILL after 5 s); the data folder stays
  // until destruction. Safe to call twice.
  void stop();

 private:
  std::filesystem::path scratch_;
  std::filesystem::path data_;
  std::string database_;
  std::string base_url_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zarn::cloud::testing
