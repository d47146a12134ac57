/*
 * Sends desktop notifications over D-Bus and reacts to clicks on the latest one. The calling
 * thread escapes the text and writes the picture file, then passes both in a Pending to the
 * default main context, where the Notify call is built and sent. The id in the service's reply is
 * kept: the next call names it as the one to replace, and incoming click signals are matched
 * against it.
 */
#include "bus_notifier.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <optional>
#include <string>

namespace zarn::platform::linux_instance {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* program_name = "Screen ZARN";
constexpr const char* application_id = "app.zarn.screenzarn";
// The notification standard gives this key a meaning of its own: it is the action invoked by a
// click on the notification itself, not on a button.
constexpr const char* open_action = "default";
constexpr const char* own_action = "action";

// Services that understand markup in the body would read a "<" or "&" of a
// link or a message as markup.
std::string escaped(const std::string& text) {
  gchar* escaped_text = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(escaped_text);
  g_free(escaped_text);
  return result;
}

}  // namespace

// One notification on its way to the event loop, with the body already escaped. It is allocated in
// notify_with_action and deleted at the end of send_on_loop.
struct BusNotifier::Pending {
  BusNotifier* notifier;
  std::string body;
  std::string picture_uri;  // empty: none
  std::optional<NotificationAction> action;
};

BusNotifier::BusNotifier(GDBusConnection* connection, std::filesystem::path picture_folder,
                         std::function<void()> on_click)
    : connection_(connection), picture_folder_(std::move(picture_folder)), on_click_(std::move(on_click)) {
  if (connection_ == nullptr) return;
  g_object_ref(connection_);
  // GDBus delivers the signal on the main context that is the thread's default here, so the
  // constructing thread decides where on_click_ and the button's function run.
  subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, service_name, "ActionInvoked", service_path,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

BusNotifier::~BusNotifier() {
  if (connection_ == nullptr) return;
  // The subscription id means something only to this connection, so it is given back before the
  // reference is dropped.
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  g_object_unref(connection_);
}

void BusNotifier::notify(const std::string& text, std::span<const std::uint8_t> picture) {
  // An action with an empty run stands for no button.
  notify_with_action(text, picture, NotificationAction{});
}

void BusNotifier::notify_with_action(const std::string& text, std::span<const std::uint8_t> picture,
                                     NotificationAction action) {
  if (connection_ == nullptr) return;
  auto* pending = new Pending{this, escaped(text), {}, std::nullopt};
  // Left unset without a function to run, so that send_on_loop adds no button and clears the one
  // remembered from the notification before.
  if (action.run) pending->action = std::move(action);
  // A folder that already exists counts as success. If it cannot be made, the notification still
  // goes out, without a picture.
  if (!picture.empty() && g_mkdir_with_parents(picture_folder_.c_str(), 0700) == 0) {
    // The service reads the picture from a file, in the user's own runtime
    // folder; the next capture's picture replaces it whole.
    const std::filesystem::path file = picture_folder_ / "last-capture.png";
    GError* error = nullptr;
    // The consistent mode writes a temporary file and renames it over the old one, so a service
    // reading at that moment never meets half a picture.
    if (g_file_set_contents_full(file.c_str(), reinterpret_cast<const gchar*>(picture.data()),
                                 static_cast<gssize>(picture.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
      gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      if (uri != nullptr) pending->picture_uri = uri;
      g_free(uri);
    } else {
      std::fprintf(stderr, "Screen ZARN: the notification goes without its picture: %s\n", error->message);
      g_clear_error(&error);
    }
  }
  // This runs send_on_loop at once if the caller already owns the default context, so pending may
  // be deleted by the time it returns.
  g_main_context_invoke(nullptr, send_on_loop, pending);
}

gboolean BusNotifier::send_on_loop(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  BusNotifier* self = pending->notifier;
  // The service expects a flat list of key and label in turn, for example "default", "Show recent
  // captures", "action", and the button's label.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", open_action);
  g_variant_builder_add(&actions, "s", "Show recent captures");
  if (pending->action) {
    g_variant_builder_add(&actions, "s", own_action);
    g_variant_builder_add(&actions, "s", pending->action->label.c_str());
  }
  // Replacing the notification on screen replaces its button too.
  self->shown_action_ = pending->action ? std::move(pending->action->run) : std::function<void()>();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(application_id));
  if (!pending->picture_uri.empty())
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(pending->picture_uri.c_str()));
  // An id of 0 asks for a new notification, any other replaces that one; -1 leaves the time on
  // screen to the service. Building the tuple uses up both builders, and the call takes over the
  // floating result, so nothing is freed here.
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", program_name, self->shown_id_, application_id, program_name,
                                      pending->body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(self->connection_, service_name, service_path, service_name, "Notify", arguments,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_sent, self);
  delete pending;
  return G_SOURCE_REMOVE;
}

void BusNotifier::on_sent(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer == nullptr) {
    // The notice is in the main window too; a desktop without a notification
    // service only loses the pop-up, and says nothing of it.
    if (!g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
        !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      std::fprintf(stderr, "Screen ZARN: no desktop notification: %s\n", error->message);
    }
    g_clear_error(&error);
    return;
  }
  // The call demanded a reply of type (u), so the unpacking cannot meet another shape. After a
  // failed call the earlier id stays in place.
  g_variant_get(answer, "(u)", &static_cast<BusNotifier*>(self)->shown_id_);
  g_variant_unref(answer);
}

void BusNotifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                            GVariant* parameters, gpointer data) {
  auto* self = static_cast<BusNotifier*>(data);
  if (g_strcmp0(signal, "ActionInvoked") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  // The service also announces clicks on other programs' notifications, so the id decides. 0 is
  // refused because shown_id_ holds it until the first reply.
  if (id == 0 || id != self->shown_id_) return;
  if (g_strcmp0(action, open_action) == 0 && self->on_click_) self->on_click_();
  if (g_strcmp0(action, own_action) == 0 && self->shown_action_) self->shown_action_();
}

}  // namespace zarn::platform::linux_instance
