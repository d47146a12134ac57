#pragma once
#include <functional>

namespace zarn::linux_shell {

// The toolkit may only be touched from the thread that runs the event loop.
// These helpers carry work there from any thread.

// Called once by the thread that will run the event loop, before anything else.
void adopt_main_thread();
bool on_main_thread();
// Runs work on the event-loop thread and waits for it; at once when already there.
// After the loop has ended the work is dropped and false is returned.
bool run_on_main_and_wait(const std::function<void()>& work);
// Queues work for the event-loop thread without waiting.
void post_to_main(std::function<void()> work);
// Marks the loop as ended: later and pending waits return instead of blocking.
void main_loop_ended();

}  // namespace zarn::linux_shell
