#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zarn::cloud::testing {

// The clock of a zarn-cloud started with args(): it runs with the system's
// until advance() moves it forward, so expiry is reached without waiting.
class ServiceClock {
 public:
  ServiceClock() {
    char pattern[] = "/tmp/zarn-clock-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    file_ = pattern;
  }
  ~ServiceClock() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  ServiceClock(const ServiceClock&) = delete;
  ServiceClock& operator=(const ServiceClock&) = delete;

  std::vector<std::string> args() const { return {"--clock-file", file_.string()}; }
  void advance(std::chrono::seconds by) {
    ahead_ += by;
    std::ofstream(file_, std::ios::trunc) << ahead_.count();
  }

 private:
  std::filesystem::path file_;
  std::chrono::seconds ahead_{0};
};

}  // namespace zarn::cloud::testing
