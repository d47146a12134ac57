#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/instance.h"

namespace zarn::platform::linux_instance {

// Notifications through org.freedesktop.Notifications, which every Linux
// desktop's notification service speaks (GNOME Shell, Plasma, XFCE, dunst,
// mako). Each one replaces the one before, so a burst of captures leaves one.
// A click on it calls `on_click` on the event-loop thread.
class BusNotifier final : public Notifier {
 public:
  // `connection` may be null (no session bus): nothing is shown then.
  BusNotifier(GDBusConnection* connection, std::filesystem::path picture_folder, std::function<void()> on_click);
  ~BusNotifier() override;
  BusNotifier(const BusNotifier&) = delete;
  BusNotifier& operator=(const BusNotifier&) = delete;

  void notify(const std::string& text, std::span<const std::uint8_t> picture) override;
  void notify_with_action(const std::string& text, std::span<const std::uint8_t> picture,
                          NotificationAction action) override;

 private:
  struct Pending;
  static gboolean send_on_loop(gpointer pending);
  static void on_sent(GObject* source, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self);

  GDBusConnection* connection_ = nullptr;
  std::filesystem::path picture_folder_;
  std::function<void()> on_click_;
  guint subscription_ = 0;
  guint32 shown_id_ = 0;  // the service's id of the notification on screen; event-loop thread only
  // The button of the notification on screen, if it has one; event-loop thread only.
  std::function<void()> shown_action_;
};

}  // namespace zarn::platform::linux_instance
