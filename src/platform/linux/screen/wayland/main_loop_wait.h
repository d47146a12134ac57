#pragma once
// Waiting on the toolkit's main loop from the capture thread: Wayland windows
// belong to the toolkit, which runs on the main loop alone.
#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace zarn::platform::wayland {

// Runs `start` on the main loop and waits for the value it hands to its
// callback. Called on the main loop itself, it runs a nested loop meanwhile,
// so that the windows `start` opens still get their events.
template <class Result>
Result wait_on_main_loop(std::function<void(std::function<void(Result)>)> start) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    std::optional<Result> result;
    start([&result](Result r) { result = std::move(r); });
    while (!result) g_main_context_iteration(context, TRUE);
    return std::move(*result);
  }
  struct Call {
    std::function<void(std::function<void(Result)>)> start;
    std::promise<Result> promise;
  };
  // Shared, so that a callback that runs before `start` returns cannot free
  // what is still running.
  auto call = std::make_shared<Call>(Call{std::move(start), {}});
  std::future<Result> future = call->promise.get_future();
  g_main_context_invoke(
      context,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::shared_ptr<Call>> held(static_cast<std::shared_ptr<Call>*>(data));
        std::shared_ptr<Call> c = *held;
        c->start([c](Result r) { c->promise.set_value(std::move(r)); });
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Call>(call));
  Result result = future.get();
  return result;
}

}  // namespace zarn::platform::wayland
