/*
 * Replaces or clears the single shared notice under its lock; neither function pushes the view, so
 * callers do that.
 */
#include "core/notice.h"

#include "core/app_state.h"

namespace zarn {

void set_notice(AppState& state, NoticeKind kind, std::string text) {
  std::lock_guard lock(state.notice_mutex);
  state.notice = Notice{kind, std::move(text)};
}

void clear_notice(AppState& state) {
  std::lock_guard lock(state.notice_mutex);
  state.notice.reset();
}

}  // namespace zarn
