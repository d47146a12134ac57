// What another local program (or the browser) sends to the sign-in's loopback
// listener. Only a request carrying the attempt's own state may end the wait.
#include <cstdint>
#include <string>
#include <string_view>

#include "account/callback_request.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Kind = zarn::CallbackDecision::Kind;
  static const std::string state = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
  static const std::string other_state = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const zarn::CallbackDecision decision = zarn::decide_callback(request, state);
  if (decision.kind == Kind::Code) FUZZ_CHECK(!decision.text.empty());
  // One request names one state: if it decides for this attempt, an attempt
  // with any other state must ignore it.
  if (decision.kind != Kind::Ignore) FUZZ_CHECK(zarn::decide_callback(request, other_state).kind == Kind::Ignore);
  return 0;
}
