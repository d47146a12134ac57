#include "core/store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "json/strict_json.h"
#include "platform/files.h"

namespace zarn {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Each reader answers false when the value does not fit the field.
bool read(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

bool read(const json& value, std::uint64_t& out) {
  if (!value.is_number_unsigned()) return false;
  out = value.get<std::uint64_t>();
  return true;
}

bool read(const json& value, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!read(value, wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool read(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  std::string text;
  if (!read(value, text)) return false;
  out = std::move(text);
  return true;
}

// A record is read either from an object by key or from an array by position.
class Fields {
 public:
  explicit Fields(const json& value) : value_(value) {}
  bool valid_shape(std::size_t min_positions, std::size_t max_positions) const {
    if (value_.is_object()) return true;
    return value_.is_array() && value_.size() >= min_positions && value_.size() <= max_positions;
  }
  const json* get(std::size_t position, const char* key) const {
    if (value_.is_object()) {
      auto it = value_.find(key);
      return it == value_.end() ? nullptr : &*it;
    }
    return position < value_.size() ? &value_[position] : nullptr;
  }

 private:
  const json& value_;
};

template <typename T>
bool read_required(const Fields& fields, std::size_t position, const char* key, T& out) {
  const json* value = fields.get(position, key);
  return value != nullptr && read(*value, out);
}

template <typename T>
bool read_optional(const Fields& fields, std::size_t position, const char* key, T& out) {
  const json* value = fields.get(position, key);
  return value == nullptr || read(*value, out);
}

bool read_entry(const json& value, Entry& entry) {
  Fields fields(value);
  return fields.valid_shape(7, 11) && read_required(fields, 0, "id", entry.id) &&
         read_required(fields, 1, "remote_id", entry.remote_id) && read_required(fields, 2, "url", entry.url) &&
         read_required(fields, 3, "image_url", entry.image_url) && read_required(fields, 4, "width", entry.width) &&
         read_required(fields, 5, "height", entry.height) && read_required(fields, 6, "taken_at", entry.taken_at) &&
         read_optional(fields, 7, "video", entry.video) && read_optional(fields, 8, "local_file", entry.local_file) &&
         read_optional(fields, 9, "waiting", entry.waiting) && read_optional(fields, 10, "account", entry.account);
}

bool read_history(const json& value, std::vector<Entry>& history) {
  if (!value.is_array()) return false;
  history.clear();
  for (const json& item : value) {
    Entry entry;
    if (!read_entry(item, entry)) return false;
    history.push_back(std::move(entry));
  }
  return true;
}

bool read_store(const json& value, Store& store) {
  Fields fields(value);
  if (!fields.valid_shape(7, 8)) return false;
  const json* history = fields.get(5, "history");
  return read_optional(fields, 0, "open_after", store.open_after) &&
         read_optional(fields, 1, "area_shortcut", store.area_shortcut) &&
         read_optional(fields, 2, "full_shortcut", store.full_shortcut) &&
         read_optional(fields, 3, "video_shortcut", store.video_shortcut) &&
         read_optional(fields, 4, "annotate_shortcut", store.annotate_shortcut) &&
         (history == nullptr || read_history(*history, store.history)) &&
         read_optional(fields, 6, "next_id", store.next_id) && read_optional(fields, 7, "keep_copy", store.keep_copy);
}

// The store is three levels deep; other keys are ignored but still read.
constexpr strict_json::Limits file_limits{.max_depth = 16, .max_values = 20'000};

// A file that is there but cannot be taken as it is leaves the settings and
// the list at their defaults, which the next save may write in its place:
// this line tells the user why. A missing file is the first start and says nothing.
void report_unread_file(const std::filesystem::path& path, const platform::FileReadError& error) {
  if (error.kind == platform::FileReadError::Kind::Missing) return;
  std::fprintf(stderr, "could not read the list of captures from %s: %s\n", path.c_str(), error.text.c_str());
}

// A file made by hand or by another program may hold what this one never
// writes: more entries than the list keeps, or one identifier twice. The list
// keeps the newest fifty entries, the first of each identifier. An entry
// past `next_id` (a file without the key has the default, 0) is kept, and
// `next_id` raised above it, so that no later capture hands its id out again.
void keep_within_bounds(Store& store) {
  std::set<std::uint64_t> seen;
  std::vector<Entry> kept;
  for (Entry& entry : store.history) {
    if (kept.size() == max_history) break;
    if (!seen.insert(entry.id).second) continue;
    store.next_id = std::max(store.next_id, entry.id);
    kept.push_back(std::move(entry));
  }
  store.history = std::move(kept);
}

ordered_json shortcut_value(const std::optional<std::string>& shortcut) {
  return shortcut ? ordered_json(*shortcut) : ordered_json(nullptr);
}

}  // namespace

std::optional<std::string>& Store::shortcut(Action action) {
  switch (action) {
    case Action::Area:
      return area_shortcut;
    case Action::Full:
      return full_shortcut;
    case Action::Video:
      return video_shortcut;
    case Action::Annotate:
      break;
  }
  return annotate_shortcut;
}

const std::optional<std::string>& Store::shortcut(Action action) const {
  return const_cast<Store*>(this)->shortcut(action);
}

Store load_store(const std::filesystem::path& path) {
  // Loading happens once, at start, before any save: the moment to clear what
  // a save cut short by a crash left beside the file.
  platform::remove_replacement_leftovers(path);
  Store defaults;
  defaults.path = path;
  auto content = platform::read_regular_file(path, max_state_file_bytes);
  if (!content) {
    report_unread_file(path, content.error());
    return defaults;
  }
  auto value = strict_json::parse(*content, file_limits);
  if (!value) return defaults;
  Store loaded;
  loaded.path = path;
  if (!read_store(*value, loaded)) return defaults;
  keep_within_bounds(loaded);
  return loaded;
}

std::string store_text(const Store& store) {
  ordered_json history = ordered_json::array();
  for (const Entry& entry : store.history) {
    history.push_back(ordered_json{{"id", entry.id},
                                   {"remote_id", entry.remote_id},
                                   {"url", entry.url},
                                   {"image_url", entry.image_url},
                                   {"width", entry.width},
                                   {"height", entry.height},
                                   {"taken_at", entry.taken_at},
                                   {"video", entry.video},
                                   {"local_file", entry.local_file},
                                   {"waiting", entry.waiting},
                                   {"account", entry.account}});
  }
  ordered_json root{{"open_after", store.open_after},
                    {"area_shortcut", shortcut_value(store.area_shortcut)},
                    {"full_shortcut", shortcut_value(store.full_shortcut)},
                    {"video_shortcut", shortcut_value(store.video_shortcut)},
                    {"annotate_shortcut", shortcut_value(store.annotate_shortcut)},
                    {"history", std::move(history)},
                    {"next_id", store.next_id},
                    {"keep_copy", store.keep_copy}};
  return root.dump(2, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> save_store(const Store& store) {
  std::error_code error;
  if (store.path.has_parent_path()) {
    std::filesystem::create_directories(store.path.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  return platform::replace_file(store.path, store_text(store));
}

namespace {

// A full list makes room by forgetting its oldest uploaded entry (its copy in
// Pictures stays); a waiting one goes only when all fifty wait, since its
// outbox file is the only place the capture lives in before the upload.
void drop_past_the_limit(Store& store) {
  while (store.history.size() > max_history) {
    auto oldest_uploaded =
        std::find_if(store.history.rbegin(), store.history.rend(), [](const Entry& entry) { return !entry.waiting; });
    if (oldest_uploaded == store.history.rend()) {
      store.history.pop_back();
    } else {
      store.history.erase(std::next(oldest_uploaded).base());
    }
  }
}

std::uint64_t insert_newest(Store& store, Entry entry) {
  store.next_id += 1;
  entry.id = store.next_id;
  store.history.insert(store.history.begin(), std::move(entry));
  drop_past_the_limit(store);
  return store.next_id;
}

Entry* entry_with(Store& store, std::uint64_t id) {
  auto it = std::find_if(store.history.begin(), store.history.end(), [id](const Entry& e) { return e.id == id; });
  return it == store.history.end() ? nullptr : &*it;
}

}  // namespace

std::uint64_t add_entry(Store& store, std::string remote_id, std::string url, std::string image_url,
                        std::uint32_t width, std::uint32_t height, std::uint64_t taken_at, CaptureMedia media) {
  return insert_newest(store, Entry{.remote_id = std::move(remote_id),
                                    .url = std::move(url),
                                    .image_url = std::move(image_url),
                                    .width = width,
                                    .height = height,
                                    .taken_at = taken_at,
                                    .video = media == CaptureMedia::Video});
}

std::uint64_t add_waiting_entry(Store& store, WaitingCapture capture) {
  return insert_newest(store, Entry{.width = capture.width,
                                    .height = capture.height,
                                    .taken_at = capture.taken_at,
                                    .video = capture.media == CaptureMedia::Video,
                                    .local_file = std::move(capture.local_file),
                                    .waiting = true,
                                    .account = std::move(capture.account)});
}

void set_local_file(Store& store, std::uint64_t id, std::string local_file) {
  if (Entry* entry = entry_with(store, id)) entry->local_file = std::move(local_file);
}

bool mark_uploaded(Store& store, std::uint64_t id, std::string remote_id, std::string url, std::string image_url) {
  Entry* entry = entry_with(store, id);
  if (entry == nullptr || !entry->waiting) return false;
  entry->remote_id = std::move(remote_id);
  entry->url = std::move(url);
  entry->image_url = std::move(image_url);
  entry->waiting = false;
  entry->account.clear();
  return true;
}

std::optional<Entry> find_entry(const Store& store, std::uint64_t id) {
  for (const Entry& entry : store.history) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

void remove_entry(Store& store, std::uint64_t id) {
  std::erase_if(store.history, [id](const Entry& entry) { return entry.id == id; });
}

void clear_history(Store& store) {
  std::erase_if(store.history, [](const Entry& entry) { return !entry.waiting; });
}

std::uint64_t now_millis() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis <= 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace zarn
