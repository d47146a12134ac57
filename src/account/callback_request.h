// One request on the sign-in's loopback listener, as the browser's redirect
// (or any other local program) sends it: when enough has arrived to decide,
// and what it means for the attempt. Pure, so that it can be fuzzed alone.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zarn {

inline constexpr std::size_t request_read_limit = 8192;
inline constexpr const char* no_code_text = "The sign-in page did not send a code. Please try again.";

// Whether the bytes received on one connection are enough to decide on: the
// request line has ended, or the read limit is reached.
bool request_is_complete(std::string_view received);

// What one request on the callback listener means for the attempt. Pure: the
// bytes of one request and the attempt's state in, the decision out.
struct CallbackDecision {
  enum class Kind { Ignore, Code, Failure };
  Kind kind = Kind::Ignore;
  std::string text;  // the code, or the failure text
};
CallbackDecision decide_callback(std::string_view request, std::string_view state);

}  // namespace zarn
