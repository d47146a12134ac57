#include "capture/outbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "account/session.h"
#include "core/notice.h"
#include "core/view.h"
#include "platform/files.h"

namespace zarn {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A video of the recording's seven seconds or a screenshot of the largest
// screens stays well below this; a larger file was not made by this program.
constexpr std::size_t max_outbox_file = std::size_t{1} << 30;
constexpr std::size_t max_description = 4096;
// Nothing waits: the thread sleeps until a capture joins or the user asks.
constexpr auto idle_wait = std::chrono::hours(24);

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

fs::path description_path(const fs::path& folder, std::uint64_t id) { return folder / (std::to_string(id) + ".json"); }
fs::path file_path(const fs::path& folder, std::uint64_t id, bool video) {
  return folder / (std::to_string(id) + (video ? ".mp4" : ".png"));
}
fs::path poster_path(const fs::path& folder, std::uint64_t id) { return folder / (std::to_string(id) + ".poster.png"); }

void remove_files(const fs::path& folder, std::uint64_t id) {
  std::error_code ignored;
  fs::remove(file_path(folder, id, false), ignored);
  fs::remove(file_path(folder, id, true), ignored);
  fs::remove(poster_path(folder, id), ignored);
  // Last: the description is what a waiting capture is known by.
  fs::remove(description_path(folder, id), ignored);
}

std::string description(const SharedFile& file) {
  json value{{"bytes", file.bytes.size()},
             {"width", file.metadata.width},
             {"height", file.metadata.height},
             {"takenAt", file.metadata.taken_at},
             {"posterBytes", file.poster.size()}};
  if (file.metadata.duration_ms) value["duration"] = *file.metadata.duration_ms;
  return value.dump();
}

// What was written beside the file, checked against what it must be.
struct Described {
  cloud::Metadata metadata;
  std::size_t poster_bytes = 0;
};

std::optional<Described> read_description(const std::string& text) {
  const json value = json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto number = [&value](const char* key) -> std::optional<std::uint64_t> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  auto bytes = number("bytes"), width = number("width"), height = number("height"), taken_at = number("takenAt"),
       poster = number("posterBytes");
  if (!bytes || !width || !height || !taken_at || !poster) return std::nullopt;
  Described described;
  described.metadata = {.bytes = *bytes,
                        .width = static_cast<std::uint32_t>(*width),
                        .height = static_cast<std::uint32_t>(*height),
                        .taken_at = *taken_at,
                        .duration_ms = number("duration")};
  described.poster_bytes = static_cast<std::size_t>(*poster);
  return described;
}

// A waiting capture as read back, whole: its file has the length it was
// written with (a file cut short or replaced is not sent).
struct OutboxItem {
  cloud::Metadata metadata;
  std::string file;
  std::string poster;  // empty when there is none or it is damaged
};

std::optional<OutboxItem> read_item(const fs::path& folder, const Entry& entry) {
  auto text = platform::read_regular_file(description_path(folder, entry.id), max_description, platform::Links::Refuse);
  if (!text) return std::nullopt;
  std::optional<Described> described = read_description(*text);
  if (!described) return std::nullopt;
  auto file =
      platform::read_regular_file(file_path(folder, entry.id, entry.video), max_outbox_file, platform::Links::Refuse);
  if (!file || file->size() != described->metadata.bytes) return std::nullopt;
  OutboxItem item{described->metadata, std::move(*file), {}};
  if (described->poster_bytes > 0) {
    auto poster = platform::read_regular_file(poster_path(folder, entry.id), max_outbox_file, platform::Links::Refuse);
    // A video goes without a damaged poster rather than not at all.
    if (poster && poster->size() == described->poster_bytes) item.poster = std::move(*poster);
  }
  return item;
}

std::expected<void, platform::NewFileError> write_private(const fs::path& path, std::string_view bytes) {
  return platform::create_new_file(path, bytes, platform::FileAccess::Private);
}

std::expected<void, platform::NewFileError> write_files(const fs::path& folder, std::uint64_t id,
                                                        const SharedFile& file) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(platform::NewFileError{platform::NewFileError::Kind::Failed, error.message()});
  ::chmod(folder.c_str(), 0700);
  const bool video = file.media == CaptureMedia::Video;
  auto written = write_private(file_path(folder, id, video), as_text(file.bytes));
  if (written && !file.poster.empty()) written = write_private(poster_path(folder, id), as_text(file.poster));
  // The description last: a capture without one was never kept whole.
  if (written) written = write_private(description_path(folder, id), description(file));
  // Files of this id that were there before are not ours to remove.
  if (!written && written.error().kind == platform::NewFileError::Kind::Failed) remove_files(folder, id);
  return written;
}

// A list that lost its file (or was reset) starts its identifiers again while
// captures of the old ones may still wait in the outbox: their names are
// passed over, and never written on.
constexpr int max_taken_names = 1000;

}  // namespace

fs::path outbox_folder(const Store& store) { return store.path.parent_path() / "outbox"; }

std::expected<std::uint64_t, std::string> put_in_outbox(App& app, const SharedFile& file, const std::string& account,
                                                        const std::string& local_file) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(app.state.store_mutex);
    Store& store = app.state.store;
    const Store before = store;
    for (int attempt = 0;; ++attempt) {
      id = add_waiting_entry(store, WaitingCapture{.width = file.metadata.width,
                                                   .height = file.metadata.height,
                                                   .taken_at = file.metadata.taken_at,
                                                   .media = file.media,
                                                   .local_file = local_file,
                                                   .account = account});
      auto written = write_files(outbox_folder(store), id, file);
      if (written) break;
      // The identifiers tried stay spent, like every identifier handed out.
      const std::uint64_t spent = store.next_id;
      store = before;
      store.next_id = spent;
      if (written.error().kind != platform::NewFileError::Kind::Taken || attempt == max_taken_names) {
        return std::unexpected(written.error().text);
      }
    }
    // An entry pushed out to make room was waiting only when all fifty were.
    for (const Entry& old : before.history) {
      if (old.waiting && !find_entry(store, old.id)) remove_files(outbox_folder(store), old.id);
    }
    if (auto saved = save_store(store); !saved) {
      std::cerr << "could not save the list of captures: " << saved.error() << std::endl;
    }
  }
  app.state.outbox_wake.request(OutboxWake::When::AfterDelay);
  return id;
}

std::string wait_in_outbox(App& app, const SharedFile& file, const char* message) {
  auto kept = put_in_outbox(app, file, current_account(app), file.local_file);
  if (kept) return std::string(message) + kept_for_later;
  return std::string(message) + " It could not be kept for a later upload: " + kept.error() + ".";
}

std::expected<std::string, std::string> local_picture_of(const Store& store, const Entry& entry) {
  fs::path path;
  if (entry.waiting) {
    path = entry.video ? poster_path(outbox_folder(store), entry.id) : file_path(outbox_folder(store), entry.id, false);
  } else if (!entry.video && !entry.local_file.empty()) {
    path = entry.local_file;
  } else {
    return std::unexpected(std::string("There is no copy of this capture on this computer."));
  }
  // The Pictures copy is the user's to replace, with a link too; the outbox is ours.
  auto content = platform::read_regular_file(path, max_outbox_file,
                                             entry.waiting ? platform::Links::Refuse : platform::Links::Follow);
  if (!content) return std::unexpected("Could not read " + path.string() + ": " + content.error().text);
  return std::move(*content);
}

fs::path outbox_file_of(const Store& store, const Entry& entry) {
  return file_path(outbox_folder(store), entry.id, entry.video);
}

void drop_waiting(App& app, std::uint64_t id) {
  std::lock_guard lock(app.state.store_mutex);
  auto entry = find_entry(app.state.store, id);
  if (!entry || !entry->waiting) return;
  remove_files(outbox_folder(app.state.store), id);
  remove_entry(app.state.store, id);
  if (auto saved = save_store(app.state.store); !saved) {
    std::cerr << "could not save the list of captures: " << saved.error() << std::endl;
  }
}

std::string current_account(App& app) {
  std::lock_guard lock(app.state.session_mutex);
  return app.state.session ? app.state.session->email : std::string();
}

OutboxUploader::OutboxUploader(App& app) : app_(app) {
  app_.state.outbox_wake.restart();
  thread_ = std::thread([this] { run(); });
}

OutboxUploader::~OutboxUploader() {
  app_.state.outbox_wake.stop();
  thread_.join();
}

void OutboxUploader::run() {
  using clock = std::chrono::steady_clock;
  const auto first = app_.config.outbox_first_delay;
  auto delay = first;
  auto next_try = clock::now();  // the program starts: try what waits
  std::set<std::uint64_t> asked;
  for (;;) {
    OutboxWake::Asked wake = app_.state.outbox_wake.wait_until(next_try);
    if (wake.stopping) return;
    asked.insert(wake.entries.begin(), wake.entries.end());
    if (wake.now) {
      delay = first;
    } else if (wake.added) {
      // A new capture could not reach the service a moment ago either.
      next_try = std::min(next_try, clock::now() + first);
      continue;
    } else if (clock::now() < next_try) {
      continue;
    }
    const Round round = try_all(asked);
    // The user pressed Retry: the answer must not be silence.
    if (round == Round::ServiceAway && !asked.empty()) {
      set_notice(app_.state, NoticeKind::Problem, still_unreachable);
      push_view(app_);
    }
    asked.clear();
    if (round == Round::ServiceAway) {
      next_try = clock::now() + delay;
      delay = std::min(delay * 2, app_.config.outbox_longest_delay);
    } else {
      delay = first;
      next_try = clock::now() + idle_wait;
    }
  }
}

OutboxUploader::Round OutboxUploader::try_all(const std::set<std::uint64_t>& asked) {
  std::vector<Entry> waiting;
  {
    std::lock_guard lock(app_.state.store_mutex);
    for (const Entry& entry : app_.state.store.history) {
      if (entry.waiting) waiting.push_back(entry);
    }
  }
  std::erase_if(waiting, [&](const Entry& e) { return given_up_.contains(e.id) && !asked.contains(e.id); });
  for (std::uint64_t id : asked) given_up_.erase(id);
  if (waiting.empty()) return Round::Done;
  TokenAnswer answer = get_access_token(app_);
  switch (answer.kind) {
    case TokenAnswer::Kind::Unreachable:
      return Round::ServiceAway;
    case TokenAnswer::Kind::SessionEnded:
      end_session(app_);
      push_view(app_);
      return Round::Done;  // until the next sign-in
    case TokenAnswer::Kind::SignedOut:
      return Round::Done;
    case TokenAnswer::Kind::Token:
      break;
  }
  const std::string account = current_account(app_);
  // The oldest first, as they were taken.
  for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
    const bool for_this_account = it->account.empty() || it->account == account;
    if (!for_this_account && !asked.contains(it->id)) continue;
    switch (send(*it, answer.text)) {
      case Sent::Uploaded:
      case Sent::Skipped:
        break;
      case Sent::ServiceAway:
        return Round::ServiceAway;
      case Sent::SessionEnded:
        end_session(app_);
        push_view(app_);
        return Round::Done;
    }
  }
  return Round::Done;
}

void OutboxUploader::give_up(std::uint64_t id, const char* why) {
  given_up_.insert(id);
  set_notice(app_.state, NoticeKind::Problem,
             std::string("A capture waiting in the list could not be uploaded: ") + why +
                 ". Remove it, or press Retry to try again.");
  push_view(app_);
}

OutboxUploader::Sent OutboxUploader::send(const Entry& entry, const std::string& token) {
  fs::path folder;
  {
    std::lock_guard lock(app_.state.store_mutex);
    folder = outbox_folder(app_.state.store);
  }
  // Another start of the program may be sending the same capture; whoever
  // holds the description sends it, and removes it once it is online.
  const fs::path described_at = description_path(folder, entry.id);
  std::optional<platform::FileLock> held = platform::try_lock_file(described_at);
  if (!held) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(described_at, error);
    if (fs::is_regular_file(status)) return Sent::Skipped;  // another start of the program sends it
    give_up(entry.id, fs::exists(status) ? "its file is damaged" : "its file is gone");
    return Sent::Skipped;
  }
  if (!held->still_there()) {
    given_up_.insert(entry.id);  // sent by another start of the program
    return Sent::Skipped;
  }
  std::optional<OutboxItem> item = read_item(folder, entry);
  if (!item) {
    give_up(entry.id, "its file is damaged");
    return Sent::Skipped;
  }
  const SharedFile shared{.bytes = as_bytes(item->file),
                          .metadata = item->metadata,
                          .poster = as_bytes(item->poster),
                          .media = entry.video ? CaptureMedia::Video : CaptureMedia::Picture};
  auto started = upload_capture(app_, token, shared);
  if (!started) {
    if (started.error().is_session_invalid()) return Sent::SessionEnded;
    if (started.error().is_unreachable()) return Sent::ServiceAway;
    std::fprintf(stderr, "could not upload a waiting capture: %s\n", started.error().text.c_str());
    give_up(entry.id, "ZARN refused it");
    return Sent::Skipped;
  }
  bool listed = false;
  {
    std::lock_guard lock(app_.state.store_mutex);
    listed = mark_uploaded(app_.state.store, entry.id, started->id, started->url, started->image_url);
    if (auto saved = save_store(app_.state.store); !saved) {
      std::cerr << "could not save the list of captures: " << saved.error() << std::endl;
    }
    remove_files(folder, entry.id);
  }
  // Removed while it was on its way: it is online, but nobody wants it.
  if (!listed) {
    cloud::ServiceConfig service;
    service.base_url = app_.config.service_url;
    (void)cloud::delete_capture(service, token, started->id);
    return Sent::Uploaded;
  }
  push_view(app_);
  if (app_.services.notifier != nullptr) {
    auto picture = entry.video ? shared.poster : shared.bytes;
    // The clipboard stays the user's until they ask for the link.
    platform::NotificationAction copy{"Copy", [app = &app_, url = started->url] {
                                        if (app->services.clipboard != nullptr)
                                          (void)app->services.clipboard->write_text(url);
                                      }};
    app_.services.notifier->notify_with_action(link_ready, picture, std::move(copy));
  }
  return Sent::Uploaded;
}

}  // namespace zarn
