#include "capture/kept_capture_commands.h"

#include <algorithm>
#include <mutex>

#include "account/session_store.h"
#include "capture/outbox.h"
#include "capture/pictures_copy.h"
#include "cloud/service_client.h"
#include "core/core_commands.h"
#include "core/view.h"
#include "image/png.h"
#include "platform/files.h"

namespace zarn {

namespace {

namespace fs = std::filesystem;

CommandResult set_keep_copy(App& app, const Args& args) {
  auto keep = args.boolean("keep");
  if (!keep) return std::unexpected(keep.error());
  {
    std::lock_guard lock(app.state.store_mutex);
    app.state.store.keep_copy = *keep;
    if (auto saved = save_store(app.state.store); !saved) return std::unexpected(saved.error());
  }
  // A folder that failed before may work now; it is told again if not.
  app.state.pictures_copy_problem_told = false;
  push_view(app);
  return null_result();
}

CommandResult retry_upload(App& app, const Args& args) {
  auto id = args.id("id");
  if (!id) return std::unexpected(id.error());
  {
    std::lock_guard lock(app.state.store_mutex);
    auto entry = find_entry(app.state.store, *id);
    if (!entry) return std::unexpected(entry_gone);
    if (!entry->waiting) return null_result();
  }
  // Without an account nothing could take it: the press must not go unanswered.
  const bool session_held = [&app] {
    std::lock_guard lock(app.state.session_mutex);
    return app.state.session.has_value();
  }();
  if (!session_held) {
    std::optional<std::string> stored = load_refresh_token(app);
    if (!stored) return std::unexpected(sign_in_to_upload);
    // Only whether there is one matters: the token itself is not kept in memory.
    std::fill(stored->begin(), stored->end(), '\0');
  }
  app.state.outbox_wake.request_entry(*id);
  return null_result();
}

std::expected<std::string, std::string> picture_of(App& app, const Args& args) {
  auto id = args.id("id");
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(app.state.store_mutex);
  auto entry = find_entry(app.state.store, *id);
  if (!entry) return std::unexpected(entry_gone);
  return local_picture_of(app.state.store, *entry);
}

CommandResult local_picture(App& app, const Args& args) {
  auto picture = picture_of(app, args);
  if (!picture) return std::unexpected(picture.error());
  return CommandValue{Bytes{std::vector<std::uint8_t>(picture->begin(), picture->end())}};
}

// The largest file Save as copies: far past any capture this program makes.
constexpr std::size_t max_saved_file = std::size_t{1} << 30;

// What Save as writes: the copy in Pictures, else the outbox's file, else the
// picture the service keeps (a copy the user removed from Pictures included).
std::expected<std::string, std::string> file_to_save(App& app, const Entry& entry) {
  if (!entry.local_file.empty()) {
    if (auto local = platform::read_regular_file(entry.local_file, max_saved_file)) return std::move(*local);
  }
  if (entry.waiting) {
    fs::path waiting;
    {
      std::lock_guard lock(app.state.store_mutex);
      waiting = outbox_file_of(app.state.store, entry);
    }
    auto kept = platform::read_regular_file(waiting, max_saved_file, platform::Links::Refuse);
    if (!kept) return std::unexpected("Could not read " + waiting.string() + ": " + kept.error().text);
    return std::move(*kept);
  }
  if (entry.video || entry.image_url.empty()) {
    return std::unexpected(std::string("There is no copy of this video on this computer."));
  }
  cloud::ServiceConfig service;
  service.base_url = app.config.service_url;
  auto fetched = cloud::fetch_file(service, entry.image_url, max_saved_file);
  if (!fetched) return std::unexpected("Could not get the picture from ZARN: " + fetched.error().text);
  return std::move(*fetched);
}

CommandResult save_as(App& app, const Args& args) {
  auto id = args.id("id");
  if (!id) return std::unexpected(id.error());
  std::optional<Entry> entry;
  {
    std::lock_guard lock(app.state.store_mutex);
    entry = find_entry(app.state.store, *id);
  }
  if (!entry) return std::unexpected(entry_gone);
  if (app.services.file_chooser == nullptr) return std::unexpected("No file chooser is available.");
  auto bytes = file_to_save(app, *entry);
  if (!bytes) return std::unexpected(bytes.error());
  const CaptureMedia media = entry->video ? CaptureMedia::Video : CaptureMedia::Picture;
  auto chosen = app.services.file_chooser->choose_save_path(copy_name(entry->taken_at, media, 1));
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return null_result();
  if (auto saved = platform::replace_file(**chosen, *bytes); !saved) {
    return std::unexpected("Could not save " + (*chosen)->string() + ": " + saved.error());
  }
  return CommandValue{JsonValue{{"path", (*chosen)->string()}}};
}

// The picture on the clipboard, as when a capture gets no link: the one kept
// here, else the service's.
CommandResult copy_picture(App& app, const Args& args) {
  auto id = args.id("id");
  if (!id) return std::unexpected(id.error());
  std::optional<Entry> entry;
  std::expected<std::string, std::string> picture = std::unexpected(std::string(entry_gone));
  {
    std::lock_guard lock(app.state.store_mutex);
    entry = find_entry(app.state.store, *id);
    if (entry) picture = local_picture_of(app.state.store, *entry);
  }
  if (!entry) return std::unexpected(entry_gone);
  if (!picture && !entry->video && !entry->waiting) picture = file_to_save(app, *entry);
  if (!picture) return std::unexpected(picture.error());
  auto pixels = image::decode_png_rgba(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(picture->data()), picture->size()));
  if (!pixels) return std::unexpected("The picture cannot be read: " + pixels.error());
  if (app.services.clipboard == nullptr) return std::unexpected("The clipboard is not available.");
  if (auto written = app.services.clipboard->write_image(*pixels); !written) return std::unexpected(written.error());
  return null_result();
}

}  // namespace

void register_kept_capture_commands(CommandTable& table, App& app) {
  table.add("set_keep_copy", CommandThread::EventLoop, [&app](const Args& args) { return set_keep_copy(app, args); });
  table.add("retry_upload", CommandThread::EventLoop, [&app](const Args& args) { return retry_upload(app, args); });
  // Files of any size: read on a worker, off the event loop.
  table.add("local_picture", CommandThread::Worker, [&app](const Args& args) { return local_picture(app, args); });
  table.add("copy_picture", CommandThread::Worker, [&app](const Args& args) { return copy_picture(app, args); });
  // Waits for the user in the file chooser: never on the event loop.
  table.add("save_as", CommandThread::Worker, [&app](const Args& args) { return save_as(app, args); });
}

}  // namespace zarn
