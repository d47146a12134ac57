/*
 * Makes a call to the desktop portal and turns its later signal into an ordinary return value. The
 * caller makes a token, puts it into the call's options and passes the same token to
 * call_and_wait, which derives from it the object path to listen on. A ThreadContext set up
 * beforehand on the same thread receives both the signal and the timeout.
 */
#include "platform/linux/portal/portal_request.h"

#include <unistd.h>

#include <atomic>

namespace zarn::platform::portal {

// The process id keeps processes apart and the atomic counter keeps threads apart: process 4321
// gets zarn4321_1, then zarn4321_2.
std::string next_token() {
  static std::atomic<unsigned> counter = 0;
  return "zarn" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// With the bus name :1.42 and the token zarn7_1 the path ends in /request/1_42/zarn7_1.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(portal_path) + "/request/" + sender + "/" + token;
}

// The caller owns the builder and may add more options before ending it.
GVariantBuilder* options_with_token(const std::string& token) {
  GVariantBuilder* options = g_variant_builder_new(G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return options;
}

// GLib keeps these contexts as a stack per thread, so the object must be destroyed on the thread
// that made it, and nested ones in reverse order.
ThreadContext::ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }

ThreadContext::~ThreadContext() {
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

namespace {

struct Waiting {
  bool arrived = false;
  Response response;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  GVariant* results = nullptr;
  // The @ takes the dictionary out as a new reference, which results then owns.
  g_variant_get(parameters, "(u@a{sv})", &waiting->response.code, &results);
  waiting->response.results.reset(results);
  waiting->arrived = true;
}

}  // namespace

std::expected<Response, CallFailure> call_and_wait(GDBusConnection* bus, const char* interface, const char* method,
                                                   GVariant* parameters, const std::string& token,
                                                   guint timeout_seconds) {
  GMainContext* context = g_main_context_get_thread_default();
  Waiting waiting;
  // Subscribed before the call, on the path the portal will use, so that a
  // quick answer cannot slip past.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, portal_name, "org.freedesktop.portal.Request", "Response", request_path(bus, token).c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiting, nullptr);
  GError* error = nullptr;
  GVariant* handle = g_dbus_connection_call_sync(bus, portal_name, portal_path, interface, method, parameters,
                                                 G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_clear_error(&error);
  std::expected<Response, CallFailure> result = std::unexpected(CallFailure::Refused);
  if (handle != nullptr) {
    g_variant_unref(handle);
    bool timed_out = false;
    // The timeout starts only after the method call has returned. It also wakes the blocking loop
    // below, which would otherwise wait forever for a portal that stays silent.
    GSource* timer = g_timeout_source_new_seconds(timeout_seconds);
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!waiting.arrived && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    // An answer that arrives together with the timeout still counts.
    if (waiting.arrived)
      result = std::move(waiting.response);
    else
      result = std::unexpected(CallFailure::NoAnswer);
  }
  // The handler writes into waiting on this stack frame, so the subscription must end on the
  // refused path too.
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  return result;
}

}  // namespace zarn::platform::portal
