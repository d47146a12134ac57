#pragma once
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace zarn {

enum class ThreadStart { Started, Refused };

// Runs `work` on a detached thread of its own. A system that cannot make one
// more thread answers Refused here rather than throwing through the toolkit's
// callback that asked for it; the caller tells the user.
template <typename Work>
[[nodiscard]] ThreadStart start_detached(Work&& work) {
  try {
    std::thread(std::forward<Work>(work)).detach();
    return ThreadStart::Started;
  } catch (const std::system_error&) {
    return ThreadStart::Refused;
  } catch (const std::bad_alloc&) {
    return ThreadStart::Refused;
  }
}

}  // namespace zarn
