// A desktop's side of the screen-cast portal (as GNOME's and KDE's portal back
// ends are), for Debian's real portal front end to forward to: it records
// what each session asks for and answers Start with the streams the test
// gives, or as a user who cancels the desktop's dialog.
#pragma once
#include <gio/gio.h>

#include <mutex>
#include <vector>

#include "bus_service.h"
#include "test_portal_file.h"

namespace zarn::video_test {

// Plays a desktop's back end for the screen-cast portal on the bus, with no real dialog. A test
// sets the streams and the user's answer through share(), then a client's CreateSession,
// SelectSources and Start calls reach on_call, which picks the method that builds each reply.
// SelectSources is recorded for asked(), and Start turns the stored streams into its results or
// reports a cancel. The test and the bus handlers meet in the streams, the answer and the recorded
// requests, so one mutex guards all three.
struct CastedStream {
  guint32 node;
  gint32 x, y, width, height;  // the monitor in the layout, logical pixels
};

// The options of one SelectSources call. A field keeps its zero or FALSE when the call leaves that
// option out, so an absent option and an explicit zero look alike.
struct AskedSources {
  guint32 types = 0;
  gboolean multiple = FALSE;
  guint32 cursor_mode = 0;
};

enum class DialogAnswer { Share, Cancel };

class CastBackend {
 public:
  explicit CastBackend(const std::string& address)
      : bus_(address, {test::test_backend_name, "/org/freedesktop/portal/desktop", interface_xml, &vtable, this}) {}

  bool ready() { return bus_.ready(); }
  // Replaces what later Start calls answer. Both values change under one lock, so a Start never
  // pairs new streams with an old answer.
  void share(std::vector<CastedStream> streams, DialogAnswer answer = DialogAnswer::Share) {
    std::lock_guard lock(mutex_);
    streams_ = std::move(streams);
    answer_ = answer;
  }
  // Returns a copy with one entry per SelectSources call, in order of arrival; nothing clears the
  // list between sessions.
  std::vector<AskedSources> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  // GDBus checks calls and replies against this description, so its signatures must stay in step
  // with the format strings in select() and answer().
  static constexpr const char* interface_xml =
      "<node><interface name='org.freedesktop.impl.portal.ScreenCast'>"
      "<method name='CreateSession'><arg type='o' direction='in'/><arg type='o' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
      "<method name='SelectSources'><arg type='o' direction='in'/><arg type='o' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
      "<method name='Start'><arg type='o' direction='in'/><arg type='o' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
      "<property name='AvailableSourceTypes' type='u' access='read'/>"
      "<property name='AvailableCursorModes' type='u' access='read'/>"
      "<property name='version' type='u' access='read'/>"
      "</interface></node>";

  // An empty dictionary needs its element type given, as there is no entry to infer it from. The
  // `@` in the format takes over the floating reference of `results`, so callers must not unref
  // it.
  static GVariant* answer(guint32 code, GVariant* results = nullptr) {
    if (results == nullptr) results = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    return g_variant_new("(u@a{sv})", code, results);
  }

  GVariant* select(GVariant* parameters) {
    GVariant* options = nullptr;
    // The null destinations skip the paths and the string; only the options come back, as a
    // reference this method has to release.
    g_variant_get(parameters, "(&o&o&s@a{sv})", nullptr, nullptr, nullptr, &options);
    AskedSources sources;
    g_variant_lookup(options, "types", "u", &sources.types);
    g_variant_lookup(options, "multiple", "b", &sources.multiple);
    g_variant_lookup(options, "cursor_mode", "u", &sources.cursor_mode);
    g_variant_unref(options);
    std::lock_guard lock(mutex_);
    asked_.push_back(sources);
    return answer(0);
  }

  GVariant* start() {
    std::lock_guard lock(mutex_);
    if (answer_ == DialogAnswer::Cancel) return answer(1);
    GVariantBuilder streams;
    g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
    // Node 42 at (1920, 0) with 1920x1080 pixels becomes (42, {'position': <(1920, 0)>, 'size':
    // <(1920, 1080)>, 'source_type': <1>}); the 1 matches the source type that on_property offers.
    for (const CastedStream& stream : streams_)
      g_variant_builder_add_parsed(&streams, "(%u, {'position': <(%i, %i)>, 'size': <(%i, %i)>, 'source_type': <%u>})",
                                   stream.node, stream.x, stream.y, stream.width, stream.height, 1u);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
    return answer(0, g_variant_builder_end(&results));
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<CastBackend*>(data);
    // CreateSession falls through to a plain success, since no state is kept per session.
    GVariant* reply = g_strcmp0(method, "SelectSources") == 0 ? self->select(parameters)
                      : g_strcmp0(method, "Start") == 0       ? self->start()
                                                              : answer(0);
    g_dbus_method_invocation_return_value(invocation, reply);
  }

  // Monitors only; the pointer hidden or drawn in; the fourth version.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer) {
    if (g_strcmp0(name, "AvailableSourceTypes") == 0) return g_variant_new_uint32(1);
    if (g_strcmp0(name, "AvailableCursorModes") == 0) return g_variant_new_uint32(1 | 2);
    return g_variant_new_uint32(4);
  }

  static constexpr GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};

  std::mutex mutex_;
  std::vector<CastedStream> streams_;
  DialogAnswer answer_ = DialogAnswer::Share;
  std::vector<AskedSources> asked_;
  test::BusService bus_;  // last: its thread stops before the rest goes
};

}  // namespace zarn::video_test
