#pragma once
#include <expected>
#include <string>

namespace zarn::platform {

enum class LoginStartState { On, Off };

// Whether the desktop session starts the program when the user logs in. The
// answer comes from the session's own settings, so a change made outside the
// program shows too.
class LoginStart {
 public:
  virtual ~LoginStart() = default;
  virtual LoginStartState state() = 0;
  // Failures are one short sentence for the user.
  virtual std::expected<void, std::string> set(LoginStartState wanted) = 0;
};

}  // namespace zarn::platform
