/*
 * Walks the portal through a screen cast in a fixed order: CreateSession yields a session handle,
 * SelectSources says what to share, Start returns the streams, and OpenPipeWireRemote then gives a
 * descriptor to read them by. The first three go through ask(), which waits for the desktop's
 * answer and turns a failure into one of two messages. Once the handle is known, the
 * ScreenCastSession object owns the bus reference and the handle, so a failure in a later step
 * closes the session through the destructor. The restore token is shared by all sessions of the
 * process under a mutex.
 */
#include "screencast_session.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <mutex>

#include "platform/linux/portal/portal_request.h"
#include "platform/screen.h"
#include "screen/wayland/portal_screenshot.h"

namespace zarn::linux_video {
namespace {

namespace portal = platform::portal;

constexpr const char* cast_interface = "org.freedesktop.portal.ScreenCast";
// The user may take a while to choose a monitor in the desktop's dialog.
constexpr guint choice_wait_seconds = 120;
// Bits of the portal's masks. The cursor bits are tested against AvailableCursorModes, and at most
// one of them is sent back as cursor_mode.
constexpr guint32 source_monitor = 1;
constexpr guint32 cursor_hidden = 1, cursor_embedded = 2;
constexpr guint32 persist_while_running = 1;

// What the desktop returned for the last choice, handed back next time so
// that it does not ask again while the program runs.
std::mutex restore_mutex;
// Empty until a begin() receives a token. begin() writes it and select_sources() reads it, both
// under restore_mutex.
std::string restore_token;

std::string refused() { return platform::wayland::screenshot_refused; }
std::string no_screen() { return platform::no_screen; }

// Reads a property of the cast interface. A failed call and a value that is not a uint32 both give
// nullopt, which the callers turn into 0, so an unknown property counts as a missing feature.
std::optional<guint32> cast_property(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, portal::portal_name, portal::portal_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", cast_interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  // The reply wraps the value in a variant; this takes a reference of its own to the inner value,
  // hence the two unrefs below.
  g_variant_get(reply, "(v)", &value);
  std::optional<guint32> result;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return result;
}

// Sends one request and blocks until its answer, for up to choice_wait_seconds. The token must be
// the one already put in the options of `parameters`. CallFailure::Refused becomes the no-screen
// message; other call failures, a nonzero response code and an answer without results become the
// refusal message.
std::expected<portal::Response, std::string> ask(GDBusConnection* bus, const char* method, GVariant* parameters,
                                                 const std::string& token) {
  auto response = portal::call_and_wait(bus, cast_interface, method, parameters, token, choice_wait_seconds);
  if (!response) return std::unexpected(response.error() == portal::CallFailure::Refused ? no_screen() : refused());
  if (response->code != 0 || !response->results) return std::unexpected(refused());
  return std::move(*response);
}

// A pair of numbers the desktop may leave out.
void read_pair(GVariant* properties, const char* key, std::optional<std::int32_t>& first,
               std::optional<std::int32_t>& second) {
  // Both numbers are set or neither is: a missing key or another type leaves the optionals as they
  // were.
  std::int32_t a = 0, b = 0;
  if (!g_variant_lookup(properties, key, "(ii)", &a, &b)) return;
  first = a;
  second = b;
}

// Gives no streams when the results lack the list, which start() later treats as a refusal.
std::vector<CastStream> read_streams(GVariant* results) {
  std::vector<CastStream> streams;
  GVariant* list = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  if (list == nullptr) return streams;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  guint32 node = 0;
  GVariant* properties = nullptr;
  // Each step hands over a new reference to the properties, released at the end of the loop body.
  while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
    CastStream stream{node, {}, {}, {}, {}};
    read_pair(properties, "position", stream.x, stream.y);
    // For example, a size of (0, 1080) loses both numbers, while a missing size passes the test
    // below as 1 by 1 and stays empty.
    read_pair(properties, "size", stream.width, stream.height);
    // A size that cannot be a monitor's is as good as none.
    if (stream.width.value_or(1) <= 0 || stream.height.value_or(1) <= 0) stream.width = stream.height = std::nullopt;
    streams.push_back(stream);
    g_variant_unref(properties);
  }
  g_variant_unref(list);
  return streams;
}

}  // namespace

std::expected<std::unique_ptr<ScreenCastSession>, std::string> ScreenCastSession::start() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::unexpected(no_screen());
  portal::ThreadContext context;
  const std::string token = portal::next_token(), session_token = portal::next_token();
  // g_variant_new() empties the builder into the parameters but does not free it, so it is
  // released after the call whether that succeeded or not.
  GVariantBuilder* options = portal::options_with_token(token);
  g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
  auto created = ask(bus, "CreateSession", g_variant_new("(a{sv})", options), token);
  g_variant_builder_unref(options);
  if (!created) {
    g_object_unref(bus);
    return std::unexpected(created.error());
  }
  // An object path in the documentation, a string from some desktops.
  const gchar* handle = nullptr;
  // Both formats lend a pointer into the results, so it holds only while `created` lives; the
  // session copies it into its own string.
  if (!g_variant_lookup(created->results.get(), "session_handle", "&s", &handle) &&
      !g_variant_lookup(created->results.get(), "session_handle", "&o", &handle)) {
    g_object_unref(bus);
    return std::unexpected(no_screen());
  }
  // The session takes over the bus reference here, so the returns below must not release it.
  auto session = std::unique_ptr<ScreenCastSession>(new ScreenCastSession(bus, handle));
  if (auto selected = session->select_sources(); !selected) return std::unexpected(selected.error());
  if (auto begun = session->begin(); !begun) return std::unexpected(begun.error());
  // An answer that succeeds but shares no monitor is reported as a refusal.
  if (session->streams_.empty()) return std::unexpected(refused());
  return session;
}

std::expected<void, std::string> ScreenCastSession::select_sources() {
  const std::string token = portal::next_token();
  GVariantBuilder* options = portal::options_with_token(token);
  g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(source_monitor));
  g_variant_builder_add(options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
  // With modes 3 (hidden and embedded) the pointer is drawn in; with 1 it is left out and hidden
  // is asked for; with 0 no cursor_mode is sent and pointer_ says Left.
  const guint32 cursor_modes = cast_property(bus_, "AvailableCursorModes").value_or(0);
  pointer_ = (cursor_modes & cursor_embedded) != 0 ? CastPointer::DrawnIn : CastPointer::Left;
  if ((cursor_modes & (cursor_embedded | cursor_hidden)) != 0)
    g_variant_builder_add(options, "{sv}", "cursor_mode",
                          g_variant_new_uint32(pointer_ == CastPointer::DrawnIn ? cursor_embedded : cursor_hidden));
  // Remembering the choice came with the interface's fourth version.
  if (cast_property(bus_, "version").value_or(0) >= 4) {
    g_variant_builder_add(options, "{sv}", "persist_mode", g_variant_new_uint32(persist_while_running));
    // The lock ends with this block, before ask() may wait minutes for the user, so another
    // session is not held up. The token is copied into the options.
    std::lock_guard lock(restore_mutex);
    if (!restore_token.empty())
      g_variant_builder_add(options, "{sv}", "restore_token", g_variant_new_string(restore_token.c_str()));
  }
  auto answer = ask(bus_, "SelectSources", g_variant_new("(oa{sv})", handle_.c_str(), options), token);
  g_variant_builder_unref(options);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<void, std::string> ScreenCastSession::begin() {
  const std::string token = portal::next_token();
  GVariantBuilder* options = portal::options_with_token(token);
  auto answer = ask(bus_, "Start", g_variant_new("(osa{sv})", handle_.c_str(), "", options), token);
  g_variant_builder_unref(options);
  if (!answer) return std::unexpected(answer.error());
  // The streams are copied out of the results, which go away with `answer`.
  streams_ = read_streams(answer->results.get());
  const gchar* token_for_next = nullptr;
  // Without a new token in the answer, the stored one stays for the next session.
  if (g_variant_lookup(answer->results.get(), "restore_token", "&s", &token_for_next)) {
    std::lock_guard lock(restore_mutex);
    restore_token = token_for_next;
  }
  return {};
}

// Calls the method directly instead of through ask(), because the descriptor comes with the
// method's own reply. The session must have been started.
std::expected<int, std::string> ScreenCastSession::open_pipewire_remote() {
  GUnixFDList* descriptors = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, portal::portal_name, portal::portal_path, cast_interface, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", handle_.c_str(), nullptr), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &descriptors, nullptr, nullptr);
  if (reply == nullptr) return std::unexpected(no_screen());
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // The reply holds an index into the descriptor list, not a descriptor. g_unix_fd_list_get()
  // duplicates the entry, so the result outlives the list and is the caller's to close.
  const int fd = descriptors != nullptr ? g_unix_fd_list_get(descriptors, index, nullptr) : -1;
  if (descriptors != nullptr) g_object_unref(descriptors);
  if (fd < 0) return std::unexpected(no_screen());
  return fd;
}

ScreenCastSession::~ScreenCastSession() {
  // Close goes to the session's own object path and needs the bus, so the reference is dropped
  // last. A failed close is ignored.
  GVariant* closed =
      g_dbus_connection_call_sync(bus_, portal::portal_name, handle_.c_str(), "org.freedesktop.portal.Session", "Close",
                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (closed != nullptr) g_variant_unref(closed);
  g_object_unref(bus_);
}

}  // namespace zarn::linux_video
