/*
 * Defines the message shown to the user; AppState is only forward-declared because app_state.h
 * includes this header.
 */
#pragma once
#include <string>

namespace zarn {

enum class NoticeKind { Info, Problem };

struct Notice {
  NoticeKind kind = NoticeKind::Info;
  std::string text;
  friend bool operator==(const Notice&, const Notice&) = default;
};

struct AppState;
void set_notice(AppState& state, NoticeKind kind, std::string text);
void clear_notice(AppState& state);

}  // namespace zarn
