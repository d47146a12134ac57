#include "platform/linux/hotkeys/portal_hotkeys.h"

#include <gio/gio.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/hotkeys/chord_parser.h"
#include "platform/linux/hotkeys/portal_trigger.h"
#include "platform/linux/portal/portal_request.h"

namespace zarn::platform {
namespace {

using portal::portal_name;
using portal::portal_path;

constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
// A portal started on demand may take a while to answer the first call.
constexpr int probe_timeout_ms = 60'000;

// One shortcut as it was asked for; the desktop is asked again only when this list changes.
struct Asked {
  std::string id;
  std::string description;
  std::string trigger;
  friend bool operator==(const Asked&, const Asked&) = default;
};

struct Entry {
  Chord chord;
  ChordPurpose purpose;
  std::function<void(KeyState)> handler;
};

enum class Phase { Idle, CreatingSession, Binding };

// Whether the portal binds keys, which is known only once it answers.
enum class Offer { Unknown, Offered, Absent };

// Each shortcut the desktop's answer leaves without a key.
std::vector<Asked> unbound(const std::vector<Asked>& asked, GVariant* results) {
  GVariant* shortcuts = results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
  // A desktop that lists nothing has bound what it was given.
  if (shortcuts == nullptr) return {};
  std::vector<std::string> bound;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const gchar* trigger = nullptr;
    if (!g_variant_lookup(properties, "trigger_description", "&s", &trigger) || (trigger && *trigger))
      bound.emplace_back(id);
    g_variant_unref(properties);
  }
  g_variant_unref(shortcuts);
  std::vector<Asked> unbound;
  for (const Asked& a : asked)
    if (std::ranges::find(bound, a.id) == bound.end()) unbound.push_back(a);
  return unbound;
}

class PortalHotkeys final : public Hotkeys {
 public:
  explicit PortalHotkeys(GDBusConnection* bus) : bus_(bus), cancellable_(g_cancellable_new()) {
    activated_ = subscribe_key_signal("Activated");
    deactivated_ = subscribe_key_signal("Deactivated");
    ask_whether_offered();
  }

  ~PortalHotkeys() override {
    g_cancellable_cancel(cancellable_);
    if (idle_ != 0) g_source_remove(idle_);
    stop_waiting();
    g_dbus_connection_signal_unsubscribe(bus_, activated_);
    g_dbus_connection_signal_unsubscribe(bus_, deactivated_);
    close_session();
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(cancellable_);
    g_object_unref(bus_);
  }

  PortalHotkeys(const PortalHotkeys&) = delete;
  PortalHotkeys& operator=(const PortalHotkeys&) = delete;

  std::expected<Chord, std::string> parse(const std::string& shortcut) override { return parse_chord(shortcut); }

  bool register_chord(const Chord& chord, const ChordPurpose& purpose, std::function<void(KeyState)> handler) override {
    if (offer_ == Offer::Absent) return false;
    auto trigger = portal_trigger(chord);
    if (!trigger || find(chord) != entries_.end()) return false;
    entries_.push_back(Entry{chord, purpose, std::move(handler)});
    ask_when_idle();
    // A chord the desktop declined stays asked for, so that registering the
    // same set again does not ask again; it only says that it does not hold.
    return std::ranges::find(declined_, Asked{purpose.id, purpose.description, *trigger}) == declined_.end();
  }

  void unregister_chord(const Chord& chord) override {
    if (auto it = find(chord); it != entries_.end()) entries_.erase(it);
    ask_when_idle();
  }

  void unregister_all() override {
    entries_.clear();
    ask_when_idle();
  }

  void set_bindings_handler(std::function<void()> handler) override { bindings_handler_ = std::move(handler); }

  HotkeyReach reach() const override {
    return offer_ == Offer::Absent ? HotkeyReach::DesktopSettingsOnly : HotkeyReach::SystemWide;
  }

 private:
  // The portal exports the interface only when a desktop implements it. The
  // answer is awaited on the event loop, not before the first window: a
  // portal started on demand has taken 25 s here. Until it comes, chords are
  // taken as asked for.
  void ask_whether_offered() {
    g_dbus_connection_call(
        bus_, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        probe_timeout_ms, cancellable_,
        +[](GObject* bus, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GVariant* version = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
          if (version != nullptr) g_variant_unref(version);
          const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          if (error != nullptr) g_error_free(error);
          if (!cancelled) static_cast<PortalHotkeys*>(self)->offer_known(version != nullptr);
        },
        this);
  }

  void offer_known(bool offered) {
    offer_ = offered ? Offer::Offered : Offer::Absent;
    if (offered) {
      ask_when_idle();
      return;
    }
    // The chords taken as asked for do not hold: the desktop's settings must bind the keys.
    entries_.clear();
    if (bindings_handler_) bindings_handler_();
  }

  std::vector<Entry>::iterator find(const Chord& chord) {
    return std::ranges::find_if(entries_, [&](const Entry& e) { return e.chord == chord; });
  }

  // Every id once, the first registration of it winning: a chord tried and
  // dropped again within one pass never reaches the desktop.
  std::vector<Asked> wanted() const {
    std::vector<Asked> list;
    for (const Entry& e : entries_) {
      if (std::ranges::any_of(list, [&](const Asked& a) { return a.id == e.purpose.id; })) continue;
      list.push_back(Asked{e.purpose.id, e.purpose.description, portal_trigger(e.chord).value_or("")});
    }
    return list;
  }

  void ask_when_idle() {
    if (idle_ != 0 || phase_ != Phase::Idle || offer_ != Offer::Offered) return;
    idle_ = g_idle_add(
        +[](gpointer self) -> gboolean {
          static_cast<PortalHotkeys*>(self)->idle_ = 0;
          static_cast<PortalHotkeys*>(self)->ask_if_changed();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void ask_if_changed() {
    std::vector<Asked> list = wanted();
    if (list == asked_) return;
    close_session();
    asked_ = std::move(list);
    // Chords declined before were reported as not holding; the answer to this
    // request must be reported whatever it is.
    report_answer_ = !declined_.empty();
    declined_.clear();
    if (asked_.empty()) return;
    create_session();
  }

  void create_session() {
    phase_ = Phase::CreatingSession;
    const std::string token = portal::next_token();
    GVariantBuilder* options = portal::options_with_token(token);
    g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string(portal::next_token().c_str()));
    call("CreateSession", token, g_variant_new("(a{sv})", options));
    g_variant_builder_unref(options);
  }

  void bind() {
    phase_ = Phase::Binding;
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const Asked& a : asked_) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(a.description.c_str()));
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(a.trigger.c_str()));
      g_variant_builder_add(&shortcuts, "(sa{sv})", a.id.c_str(), &properties);
    }
    const std::string token = portal::next_token();
    GVariantBuilder* options = portal::options_with_token(token);
    call("BindShortcuts", token,
         g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), g_variant_builder_end(&shortcuts), "", options));
    g_variant_builder_unref(options);
  }

  // The answer is awaited on the request's path before the call goes out.
  void call(const char* method, const std::string& token, GVariant* parameters) {
    stop_waiting();
    response_ = g_dbus_connection_signal_subscribe(
        bus_, portal_name, "org.freedesktop.portal.Request", "Response", portal::request_path(bus_, token).c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* answer, gpointer self) {
          static_cast<PortalHotkeys*>(self)->answered(answer);
        },
        this, nullptr);
    g_dbus_connection_call(
        bus_, portal_name, portal_path, shortcuts_interface, method, parameters, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
        +[](GObject* bus, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GVariant* handle = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
          if (handle != nullptr) {
            g_variant_unref(handle);
            return;
          }
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_error_free(error);
          if (!cancelled) static_cast<PortalHotkeys*>(self)->refused();
        },
        this);
  }

  void stop_waiting() {
    if (response_ != 0) g_dbus_connection_signal_unsubscribe(bus_, response_);
    response_ = 0;
  }

  void answered(GVariant* parameters) {
    stop_waiting();
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    if (code != 0) {
      g_variant_unref(results);
      refused();
      return;
    }
    if (phase_ == Phase::CreatingSession) {
      session_ = session_handle(results);
      g_variant_unref(results);
      if (session_.empty()) {
        refused();
      } else {
        bind();
      }
      return;
    }
    declined_ = unbound(asked_, results);
    g_variant_unref(results);
    if (!asked_.empty() && declined_.size() == asked_.size()) {
      binds_nothing();
      return;
    }
    settle();
  }

  // An answer that binds none of the keys asked for (KDE's back end for a
  // program without an app id) is no refusal of each key by another program:
  // the desktop's keyboard settings must bind them, as where the portal
  // offers no shortcuts at all.
  void binds_nothing() {
    phase_ = Phase::Idle;
    close_session();
    declined_.clear();
    offer_known(false);
  }

  // The portal sends the session's path as a string; a desktop may send it as a path.
  static std::string session_handle(GVariant* results) {
    const gchar* handle = nullptr;
    if (g_variant_lookup(results, "session_handle", "&s", &handle) ||
        g_variant_lookup(results, "session_handle", "&o", &handle))
      return handle;
    return {};
  }

  void refused() {
    stop_waiting();
    declined_ = asked_;
    settle();
  }

  void settle() {
    phase_ = Phase::Idle;
    if ((report_answer_ || !declined_.empty()) && bindings_handler_) bindings_handler_();
    report_answer_ = false;
    // Chords changed while the desktop was deciding are asked for now.
    if (wanted() != asked_) ask_when_idle();
  }

  void close_session() {
    if (session_.empty()) return;
    g_dbus_connection_call(bus_, portal_name, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session_.clear();
  }

  guint subscribe_key_signal(const char* member) {
    return g_dbus_connection_signal_subscribe(
        bus_, portal_name, shortcuts_interface, member, portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
            gpointer self) {
          const KeyState state = g_strcmp0(signal, "Activated") == 0 ? KeyState::Pressed : KeyState::Released;
          static_cast<PortalHotkeys*>(self)->key(parameters, state);
        },
        this, nullptr);
  }

  void key(GVariant* parameters, KeyState state) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // A key of a session closed since (an older set of chords) starts nothing.
    if (session_ != session) return;
    auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.purpose.id == id; });
    if (it == entries_.end() || !it->handler) return;
    auto handler = it->handler;  // the handler may change the registrations
    handler(state);
  }

  GDBusConnection* bus_;
  GCancellable* cancellable_;
  std::vector<Entry> entries_;
  std::vector<Asked> asked_;
  std::vector<Asked> declined_;
  bool report_answer_ = false;
  std::string session_;
  Phase phase_ = Phase::Idle;
  Offer offer_ = Offer::Unknown;
  guint idle_ = 0;
  guint response_ = 0;
  guint activated_ = 0;
  guint deactivated_ = 0;
  std::function<void()> bindings_handler_;
};

}  // namespace

std::unique_ptr<Hotkeys> make_portal_hotkeys() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  return std::make_unique<PortalHotkeys>(bus);
}

}  // namespace zarn::platform
