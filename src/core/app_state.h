#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/notice.h"
#include "core/outbox_wake.h"
#include "core/session.h"
#include "core/store.h"
#include "platform/tray.h"

namespace zarn {

// The finished picture from the editor, or none when the user gave up.
using AnnotationResult = std::optional<std::vector<std::uint8_t>>;

struct PendingAnnotation {
  std::promise<AnnotationResult> sender;
  std::vector<std::uint8_t> picture;  // PNG bytes of the captured area
};

using TrayCaptureItems = std::array<std::shared_ptr<platform::TrayItem>, 4>;

// The one state every flow shares. Locks are taken in the order
// store, notice, session, account problem; the pending annotation's and the
// tray items' locks are never held together with another.
struct AppState {
  explicit AppState(Store loaded) : store(std::move(loaded)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::mutex store_mutex;
  Store store;

  std::mutex account_problem_mutex;
  std::optional<std::string> account_problem;

  std::mutex session_mutex;
  std::optional<Session> session;
  // Counts the times the session was cleared (under session_mutex): a token
  // refresh that began before a sign-out must not bring the session back.
  std::uint64_t session_generation = 0;

  std::atomic<bool> signing_in{false};
  std::atomic<bool> sign_in_cancel_requested{false};

  std::mutex notice_mutex;
  std::optional<Notice> notice;

  std::mutex pending_annotation_mutex;
  std::optional<PendingAnnotation> pending_annotation;

  std::mutex tray_items_mutex;
  std::optional<TrayCaptureItems> tray_capture_items;

  std::atomic<bool> capturing{false};
  // The running capture waits for the user's answer to the desktop's question.
  std::atomic<bool> waiting_for_permission{false};
  std::atomic<bool> uploading{false};
  std::array<std::atomic<bool>, 4> registered_ok{};
  std::atomic<bool> print_screen_ok{false};
  // The desktop lets no program take keys: only its own settings can bind them.
  std::atomic<bool> shortcuts_bound_by_desktop{false};
  std::atomic<bool> changing{false};
  // Reaches the thread that uploads the captures waiting in the outbox.
  OutboxWake outbox_wake;
  // A Pictures folder that cannot be written is told once a run.
  std::atomic<bool> pictures_copy_problem_told{false};
};

}  // namespace zarn
