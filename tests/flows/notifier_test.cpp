// The desktop notifications on a session bus of the test's own: a notification
// with a button of its own, which the service's ActionInvoked presses.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "notification_service.h"
#include "platform/linux/instance/bus_notifier.h"
#include "private_portal.h"

namespace zarn::flows_test {
namespace {

// Runs the default main context on this thread until the condition holds, since D-Bus callbacks
// bound to that context run only while it is iterated. The condition is tested before the
// deadline, so one that already holds succeeds at once; after 10 seconds it gives up with false.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Does not block, so the deadline is still checked when nothing arrives; the 2 ms sleep keeps
    // an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

TEST(Notifications, AButtonOfTheNotificationRunsItsActionAndAReplacedOneDropsIt) {
  test::PrivatePortal bus{{.desktop = "zarntest", .pipewire = false, .interface = {}}};
  ASSERT_TRUE(bus.ok());
  NotificationService service(bus.address());
  ASSERT_TRUE(service.ready());
  // The message bus flag makes GIO say Hello to the bus, which gives the connection its unique
  // name.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  // Declared outside the block because the notifier's callbacks hold references to both counters.
  int clicks = 0;
  int copies = 0;
  {
    platform::linux_instance::BusNotifier notifier(connection, ::testing::TempDir(), [&] { ++clicks; });
    notifier.notify_with_action("Link ready", {}, {"Copy", [&] { ++copies; }});
    ASSERT_TRUE(pump_until([&] { return service.shown().size() == 1; }));
    EXPECT_EQ(service.shown()[0].body, "Link ready");
    // Actions come as a flat list of key and label pairs: "default" is the click on the
    // notification itself, "action" the extra button.
    EXPECT_EQ(service.shown()[0].actions,
              (std::vector<std::string>{"default", "Show recent captures", "action", "Copy"}));
    service.click_last("action");
    ASSERT_TRUE(pump_until([&] { return copies == 1; }));
    service.click_last("default");
    ASSERT_TRUE(pump_until([&] { return clicks == 1; }));
    EXPECT_EQ(copies, 1);

    // The next notification replaces this one, and its button with it.
    notifier.notify("Link copied. Paste it anywhere to share the screenshot.", {});
    ASSERT_TRUE(pump_until([&] { return service.shown().size() == 2; }));
    EXPECT_EQ(service.shown()[1].actions, (std::vector<std::string>{"default", "Show recent captures"}));
    // The dropped button is pressed first: signals from one sender arrive in order, so once clicks
    // reaches 2 the earlier press has been delivered too, and copies still at 1 shows it ran
    // nothing.
    service.click_last("action");
    service.click_last("default");
    ASSERT_TRUE(pump_until([&] { return clicks == 2; }));
    EXPECT_EQ(copies, 1);
  }
  g_object_unref(connection);
}

}  // namespace
}  // namespace zarn::flows_test
