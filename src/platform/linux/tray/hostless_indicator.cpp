/*
 * Makes the tray indicator, with or without the library's own status icon fallback. The subtype
 * WaitingIndicator differs from AppIndicator only in two cleared class slots. The caller asks
 * hostless_fallback_for_session for the choice and passes it to make_indicator, which turns it
 * into a GType.
 */
#include "tray/hostless_indicator.h"

#include <gdk/gdkwayland.h>

namespace zarn::linux_tray {
namespace {

struct WaitingIndicator {
  AppIndicator parent;
};
struct WaitingIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(WaitingIndicator, waiting_indicator, APP_INDICATOR_TYPE)

void waiting_indicator_class_init(WaitingIndicatorClass* klass) {
  // GObject gives each subtype its own copy of the parent's class structure, so plain
  // AppIndicators keep their fallback.
  APP_INDICATOR_CLASS(klass)->fallback = nullptr;
  APP_INDICATOR_CLASS(klass)->unfallback = nullptr;
}
void waiting_indicator_init(WaitingIndicator*) {}

}  // namespace

HostlessFallback hostless_fallback_for_session() {
  GdkDisplay* display = gdk_display_get_default();
  // With no default display yet the answer is StatusIcon, so GDK must be initialised first.
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display) ? HostlessFallback::None : HostlessFallback::StatusIcon;
}

AppIndicator* make_indicator(const char* id, const char* icon_name, const char* icon_folder,
                             HostlessFallback fallback) {
  const GType type = fallback == HostlessFallback::None ? waiting_indicator_get_type() : APP_INDICATOR_TYPE;
  return APP_INDICATOR(g_object_new(type, "id", id, "category", "ApplicationStatus", "icon-name", icon_name,
                                    "icon-theme-path", icon_folder, nullptr));
}

}  // namespace zarn::linux_tray
