/*
 * Removes a capture when the remove_capture command asks for it. An entry that is still waiting is
 * dropped here at once; one that is online is handed to a detached thread running
 * delete_on_service. That thread gets a token, asks the service to delete, and takes the entry out
 * of the store only after success, so a failure leaves it in the list.
 */
#include "capture/remove_capture.h"

#include "account/session.h"
#include "capture/outbox.h"
#include "cloud/service_client.h"
#include "core/thread_start.h"
#include "core/view.h"

namespace zarn {

namespace {

void end_and_push(App& app) {
  end_session(app);
  push_view(app);
}

void keep_with_notice(App& app) {
  set_notice(app.state, NoticeKind::Problem, still_online);
  push_view(app);
}

}  // namespace

void delete_on_service(App& app, std::uint64_t id, std::string remote_id) {
  TokenAnswer answer = get_access_token(app);
  if (answer.kind == TokenAnswer::Kind::SignedOut || answer.kind == TokenAnswer::Kind::SessionEnded) {
    return end_and_push(app);
  }
  if (answer.kind == TokenAnswer::Kind::Unreachable) return keep_with_notice(app);

  cloud::ServiceConfig service;
  service.base_url = app.config.service_url;
  auto deleted = cloud::delete_capture(service, answer.text, remote_id);
  if (deleted) {
    {
      // Taken only after the request has finished, so the store is not locked while the network is
      // slow, and released before the view is pushed.
      std::lock_guard lock(app.state.store_mutex);
      remove_entry(app.state.store, id);
      (void)save_store(app.state.store);
    }
    push_view(app);
    return;
  }
  if (deleted.error().is_session_invalid()) return end_and_push(app);
  keep_with_notice(app);
}

void register_remove_command(CommandTable& table, App& app) {
  table.add("remove_capture", CommandThread::EventLoop, [&app](const Args& args) -> CommandResult {
    auto id = args.id("id");
    if (!id) return std::unexpected(id.error());
    // A copy made under the lock, because the store may change as soon as the lock is released.
    std::optional<Entry> entry;
    {
      std::lock_guard lock(app.state.store_mutex);
      entry = find_entry(app.state.store, *id);
    }
    if (!entry) return null_result();
    if (entry->waiting) {
      // Never on the service: its files here are all there is to remove.
      drop_waiting(app, entry->id);
      push_view(app);
      return null_result();
    }
    // Both ids are captured by value since the thread can outlive this handler and its entry; app
    // is a reference and must outlive the thread.
    auto deletion = [&app, id = entry->id, remote_id = entry->remote_id] { delete_on_service(app, id, remote_id); };
    if (start_detached(std::move(deletion)) == ThreadStart::Refused) {
      set_notice(app.state, NoticeKind::Problem, removal_not_started);
      push_view(app);
    }
    return null_result();
  });
}

}  // namespace zarn
