/*
 * Work from other threads is wrapped in heap objects and attached as one-shot sources to GLib's
 * default context, whose destroy callbacks free them. A blocking caller shares a Waiter with its
 * source and sleeps until the source has run or the end flag is set. That flag is tested before
 * queueing and again before running, so no queued work starts once the loop is marked as ended.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace zarn::linux_shell {
namespace {

std::thread::id main_id;
std::atomic<bool> ended{false};

struct Waiter {
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

// Waiters still blocked when the loop ends are released from here.
std::mutex waiters_mutex;
std::set<std::shared_ptr<Waiter>> waiters;

void finish(const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard lock(waiter->mutex);
    waiter->done = true;
  }
  waiter->cv.notify_all();
}

gboolean run_waiter(gpointer data) {
  auto waiter = *static_cast<std::shared_ptr<Waiter>*>(data);
  // When the loop ended, the blocked caller may have returned already, and whatever its work
  // captured by reference would be gone.
  if (!ended.load()) waiter->work();
  finish(waiter);
  return G_SOURCE_REMOVE;
}

void drop_waiter(gpointer data) {
  auto* holder = static_cast<std::shared_ptr<Waiter>*>(data);
  {
    std::lock_guard lock(waiters_mutex);
    waiters.erase(*holder);
  }
  delete holder;
}

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  if (!ended.load()) (*work)();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Always through a source of the default context: g_main_context_invoke would run
// the work on the calling thread while no loop owns the context yet.
void attach(GSourceFunc func, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, func, data, destroy);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

void adopt_main_thread() { main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_id; }

bool run_on_main_and_wait(const std::function<void()>& work) {
  if (ended.load()) return false;
  // Waiting here for a source that this same thread has to dispatch would never end.
  if (on_main_thread()) {
    work();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  waiter->work = work;
  {
    std::lock_guard lock(waiters_mutex);
    waiters.insert(waiter);
  }
  attach(run_waiter, new std::shared_ptr<Waiter>(waiter), drop_waiter);
  std::unique_lock lock(waiter->mutex);
  waiter->cv.wait(lock, [&] { return waiter->done || ended.load(); });
  // finish() sets done even when the work was skipped, so done alone does not prove that it ran.
  return waiter->done && !ended.load();
}

void post_to_main(std::function<void()> work) {
  if (ended.load()) return;
  attach(run_posted, new std::function<void()>(std::move(work)), drop_posted);
}

void main_loop_ended() {
  ended.store(true);
  std::set<std::shared_ptr<Waiter>> pending;
  {
    std::lock_guard lock(waiters_mutex);
    pending = waiters;
  }
  // Taking each mutex first closes the gap between a waiter's check of ended and its sleep, where
  // a notification would be lost.
  for (const auto& waiter : pending) {
    std::lock_guard lock(waiter->mutex);
    waiter->cv.notify_all();
  }
}

}  // namespace zarn::linux_shell
