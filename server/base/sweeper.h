// Clean-up that must happen on time whether or not requests come: a list of
// sweeps run one after another on one timer thread. With several processes
// on one database only the one holding the database's sweep lock runs them
// (the gate), so that they do not race each other for the same rows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::server {

class Sweeper {
 public:
  // A sweep gets the service's time (unix_now()).
  using Sweep = std::function<void(std::int64_t now)>;
  // Whether this process sweeps this time.
  using Gate = std::function<bool()>;

  Sweeper(std::chrono::milliseconds interval, Gate gate);
  ~Sweeper();  // stops the timer
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;

  // Before start(); `name` is what a failure is reported as.
  void add(std::string name, Sweep sweep);
  void start();
  void stop();
  // Runs every sweep once now, when the gate lets it; false when it did not.
  bool sweep_now();

 private:
  struct Named {
    std::string name;
    Sweep sweep;
  };
  void run();

  const std::chrono::milliseconds interval_;
  Gate gate_;
  std::vector<Named> sweeps_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zarn::server
