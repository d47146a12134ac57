/*
 * Runs the added sweeps in turn on one thread, once per interval, asking the gate each time. The
 * list of sweeps is read without the mutex, so it must be complete before start(); the mutex
 * guards only the stop flag.
 */
#include "base/sweeper.h"

#include <cstdio>
#include <exception>

#include "base/clock.h"

namespace zarn::server {

Sweeper::Sweeper(std::chrono::milliseconds interval, Gate gate) : interval_(interval), gate_(std::move(gate)) {}

Sweeper::~Sweeper() { stop(); }

void Sweeper::add(std::string name, Sweep sweep) { sweeps_.push_back({std::move(name), std::move(sweep)}); }

void Sweeper::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void Sweeper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Sweeper::sweep_now() {
  if (!gate_()) return false;
  const std::int64_t now = unix_now();
  for (const Named& named : sweeps_) {
    // One failing sweep must not stop the others, nor the timer.
    try {
      named.sweep(now);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "zarn-cloud: sweep %s failed: %s\n", named.name.c_str(), error.what());
    }
  }
  return true;
}

void Sweeper::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) break;
    // Released during the sweeps so that stop() can set the flag meanwhile; its join() still waits
    // for the round in progress to end.
    lock.unlock();
    sweep_now();
    lock.lock();
  }
}

}  // namespace zarn::server
