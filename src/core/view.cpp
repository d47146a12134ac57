/*
 * Builds one JSON snapshot of the application state and hands it to the pages as an event.
 * push_view calls view_json, which copies settings, shortcut states, notice, account and history
 * into an ordered object and returns it as text. The locks nest in the order store, notice,
 * session, account problem, so code that holds several of them at once must take them in that
 * order to avoid a deadlock.
 */
#include "core/view.h"

#include <nlohmann/json.hpp>

#include "core/shortcuts.h"

namespace zarn {

namespace {

using ordered_json = nlohmann::ordered_json;

// Indexed by index_of(action), so the order here must match it. The prefix "area" yields the keys
// areaShortcut, areaShortcutOk and areaShortcutChosen.
constexpr std::array<const char*, 4> field_prefixes{"area", "full", "video", "annotate"};

const char* kind_name(NoticeKind kind) { return kind == NoticeKind::Info ? "info" : "problem"; }

void add_shortcut_fields(ordered_json& view, const AppState& state, Action action) {
  std::string prefix = field_prefixes[index_of(action)];
  view[prefix + "Shortcut"] = shortcut_label(effective_shortcut(state.store, action));
  view[prefix + "ShortcutOk"] = state.registered_ok[index_of(action)].load();
  view[prefix + "ShortcutChosen"] = is_chosen(state.store, action);
}

// `localPicture`: the page may ask for the picture on this computer
// (local_picture), which shows the thumbnail with the service down; a waiting
// entry always has one, its outbox file. `localCopy`: Save as has a file of
// its own to copy. `account`: the account a waiting capture goes to, when known.
ordered_json history_item(const Entry& entry) {
  // An uploaded video with a Pictures copy gives localCopy true but localPicture false; a waiting
  // video without one gives the reverse.
  return ordered_json{{"id", entry.id},
                      {"url", entry.url},
                      {"imageUrl", entry.image_url},
                      {"width", entry.width},
                      {"height", entry.height},
                      {"takenAt", entry.taken_at},
                      {"video", entry.video},
                      {"waiting", entry.waiting},
                      {"localCopy", !entry.local_file.empty()},
                      {"localPicture", entry.waiting || (!entry.video && !entry.local_file.empty())},
                      {"account", entry.account}};
}

}  // namespace

std::string view_json(AppState& state) {
  ordered_json view;
  // Held until the text is built, so settings and history come from the same moment.
  std::lock_guard store_lock(state.store_mutex);
  add_shortcut_fields(view, state, Action::Area);
  add_shortcut_fields(view, state, Action::Full);
  view["videoAvailable"] = true;
  view["videoSeconds"] = video_seconds;
  add_shortcut_fields(view, state, Action::Video);
  add_shortcut_fields(view, state, Action::Annotate);
  view["printScreenOk"] = state.print_screen_ok.load();
  view["shortcutsBoundByDesktop"] = state.shortcuts_bound_by_desktop.load();
  view["openAfter"] = state.store.open_after;
  view["keepCopy"] = state.store.keep_copy;
  view["uploading"] = state.uploading.load();

  std::lock_guard notice_lock(state.notice_mutex);
  view["notice"] = state.notice ? ordered_json{{"kind", kind_name(state.notice->kind)}, {"text", state.notice->text}}
                                : ordered_json(nullptr);
  {
    std::lock_guard session_lock(state.session_mutex);
    ordered_json account;
    bool signed_in = state.session.has_value();
    // An existing session wins over a sign-in still in progress.
    account["state"] = signed_in ? "signedIn" : (state.signing_in.load() ? "signingIn" : "signedOut");
    account["email"] = signed_in ? state.session->email : std::string();
    std::lock_guard problem_lock(state.account_problem_mutex);
    account["problem"] = state.account_problem ? ordered_json(*state.account_problem) : ordered_json(nullptr);
    view["account"] = std::move(account);
  }
  ordered_json history = ordered_json::array();
  for (const Entry& entry : state.store.history) history.push_back(history_item(entry));
  view["history"] = std::move(history);
  // Invalid UTF-8 in a string becomes the replacement character; the library's default handler
  // would throw instead.
  return view.dump(-1, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

void push_view(App& app) {
  if (app.services.events == nullptr) return;
  // The locks are released when view_json returns, so emit runs without them.
  app.services.events->emit(state_changed_event, view_json(app.state));
}

}  // namespace zarn
