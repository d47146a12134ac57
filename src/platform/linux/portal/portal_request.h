#pragma once
// A portal call answers at once with a request object, and its real answer
// comes later as that object's Response signal.
#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>

namespace zarn::platform::portal {

inline constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

// A token for a call's handle_token (or session_handle_token), new each time
// within this process.
std::string next_token();

// The object path of the request made with `token`. The portal builds it from
// our bus name, so it is known before the call and its answer cannot slip past.
std::string request_path(GDBusConnection* bus, const std::string& token);

// The options of a call that names its request.
GVariantBuilder* options_with_token(const std::string& token);

// A main context of the calling thread's own for as long as it lives, so that
// waiting on the portal never depends on the toolkit's loop.
class ThreadContext {
 public:
  ThreadContext();
  ~ThreadContext();
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

 private:
  GMainContext* context_;
};

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

struct Response {
  guint32 code = 2;      // 0 done, 1 cancelled by the user, 2 anything else
  OwnedVariant results;  // a{sv}
};

enum class CallFailure { Refused, NoAnswer };

// Calls `method` of the portal's `interface` with `parameters` (floating,
// consumed), whose options carry `token`, and waits on the thread's default
// main context for the request's Response; only the portal itself may give it.
std::expected<Response, CallFailure> call_and_wait(GDBusConnection* bus, const char* interface, const char* method,
                                                   GVariant* parameters, const std::string& token,
                                                   guint timeout_seconds);

}  // namespace zarn::platform::portal
