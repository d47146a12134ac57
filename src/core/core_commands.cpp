/*
 * Answers the commands that read the view, change two settings, use a capture's link, dismiss the
 * notice and open the dashboard. register_core_commands puts each handler in the table under its
 * name, with the thread it runs on. A handler checks its arguments first, then the entry or
 * service it needs, and returns the first error as text before doing any work. Handlers that
 * change the shared state push the view afterwards; the login-start pair answers with the setting
 * itself.
 */
#include "core/core_commands.h"

#include "core/view.h"

namespace zarn {

namespace {

// Returns a copy made under the lock, so callers can use the clipboard or the browser without
// holding up other users of the store. If entry 7 was removed before its link is asked for, this
// gives nullopt and the caller answers entry_gone.
std::optional<Entry> entry_of(App& app, std::uint64_t id) {
  std::lock_guard lock(app.state.store_mutex);
  return find_entry(app.state.store, id);
}

// A capture waiting to upload has no link yet.
constexpr const char* no_link_yet = "This capture is not uploaded yet, so it has no link.";

CommandResult get_view(App& app) { return CommandValue{JsonValue::parse(view_json(app.state))}; }

CommandResult set_open_after(App& app, const Args& args) {
  auto open = args.boolean("open");
  if (!open) return std::unexpected(open.error());
  {
    // The lock covers both the change and the save, so the file is written from a store nobody
    // else is changing; the block ends it before the view is pushed.
    std::lock_guard lock(app.state.store_mutex);
    app.state.store.open_after = *open;
    if (auto saved = save_store(app.state.store); !saved) return std::unexpected(saved.error());
  }
  push_view(app);
  return null_result();
}

// The setting lives with the desktop session, not in state.json: the answer is
// read from there each time, so a change made outside the program shows too.
JsonValue login_start_answer(platform::LoginStart& login_start) {
  return JsonValue{{"on", login_start.state() == platform::LoginStartState::On}};
}

CommandResult get_login_start(App& app) {
  if (app.services.login_start == nullptr) return std::unexpected(login_start_missing);
  return CommandValue{login_start_answer(*app.services.login_start)};
}

CommandResult set_login_start(App& app, const Args& args) {
  auto on = args.boolean("on");
  if (!on) return std::unexpected(on.error());
  if (app.services.login_start == nullptr) return std::unexpected(login_start_missing);
  platform::LoginStart& login_start = *app.services.login_start;
  const auto wanted = *on ? platform::LoginStartState::On : platform::LoginStartState::Off;
  if (auto changed = login_start.set(wanted); !changed) return std::unexpected(changed.error());
  // Reads the state back instead of echoing the request, so the answer is what the desktop session
  // now holds.
  return CommandValue{login_start_answer(login_start)};
}

CommandResult copy_link(App& app, const Args& args) {
  auto id = args.id("id");
  if (!id) return std::unexpected(id.error());
  auto entry = entry_of(app, *id);
  if (!entry) return std::unexpected(entry_gone);
  // mark_uploaded fills in the url and clears waiting in one call, so an entry still waiting has
  // an empty url to copy.
  if (entry->waiting) return std::unexpected(no_link_yet);
  if (app.services.clipboard == nullptr) return std::unexpected("The clipboard is not available.");
  if (auto written = app.services.clipboard->write_text(entry->url); !written) return std::unexpected(written.error());
  return null_result();
}

CommandResult open_link(App& app, const Args& args) {
  auto id = args.id("id");
  if (!id) return std::unexpected(id.error());
  auto entry = entry_of(app, *id);
  if (!entry) return std::unexpected(entry_gone);
  if (entry->waiting) return std::unexpected(no_link_yet);
  if (app.services.opener == nullptr) return std::unexpected("No web browser is available.");
  if (auto opened = app.services.opener->open(entry->url); !opened) return std::unexpected(opened.error());
  return null_result();
}

CommandResult dismiss_notice(App& app) {
  clear_notice(app.state);
  push_view(app);
  return null_result();
}

CommandResult open_dashboard(App& app) {
  // The result is dropped: unlike open_link, this command answers null even when no browser could
  // be opened.
  if (app.services.opener != nullptr) (void)app.services.opener->open(app.config.dashboard_url);
  return null_result();
}

}  // namespace

// The handlers keep a reference to app, so it must outlive the table's use of them.
void register_core_commands(CommandTable& table, App& app) {
  constexpr auto loop = CommandThread::EventLoop;
  table.add("get_view", loop, [&app](const Args&) { return get_view(app); });
  table.add("set_open_after", loop, [&app](const Args& args) { return set_open_after(app, args); });
  // Files of the desktop session: read and written on a worker, off the event loop.
  table.add("get_login_start", CommandThread::Worker, [&app](const Args&) { return get_login_start(app); });
  table.add("set_login_start", CommandThread::Worker, [&app](const Args& args) { return set_login_start(app, args); });
  table.add("copy_link", loop, [&app](const Args& args) { return copy_link(app, args); });
  table.add("open_link", loop, [&app](const Args& args) { return open_link(app, args); });
  table.add("dismiss_notice", loop, [&app](const Args&) { return dismiss_notice(app); });
  table.add("open_dashboard", loop, [&app](const Args&) { return open_dashboard(app); });
}

}  // namespace zarn
