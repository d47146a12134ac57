#include "capture/capture_notification.h"

#include "core/main_window.h"

namespace zarn {

void notify_unseen_notice(App& app, std::span<const std::uint8_t> picture) {
  if (app.services.notifier == nullptr) return;
  std::optional<Notice> notice;
  {
    std::lock_guard lock(app.state.notice_mutex);
    notice = app.state.notice;
  }
  if (!notice) return;
  // A main window open behind other windows shows its notice to no one.
  if (app.services.windows != nullptr && app.services.windows->in_sight(main_window_label)) return;
  app.services.notifier->notify(notice->text, picture);
}

}  // namespace zarn
