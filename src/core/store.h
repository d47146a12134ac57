#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/action.h"

namespace zarn {

// One recent capture.
struct Entry {
  std::uint64_t id = 0;
  std::string remote_id;
  std::string url;
  std::string image_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t taken_at = 0;
  bool video = false;
  // The capture's copy in the user's Pictures folder; empty when none was
  // kept (an entry of an older file, the setting off, or a failed write).
  std::string local_file;
  // Not on the service yet: the file waits in the outbox (named by the id),
  // and remote_id, url and image_url are empty until it is uploaded.
  bool waiting = false;
  // The e-mail address of the account a waiting capture is uploaded to.
  std::string account;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The persisted settings and recent captures, kept in state.json.
struct Store {
  bool open_after = true;
  std::optional<std::string> area_shortcut;
  std::optional<std::string> full_shortcut;
  std::optional<std::string> video_shortcut;
  std::optional<std::string> annotate_shortcut;
  std::vector<Entry> history;
  std::uint64_t next_id = 0;
  // Every picture and video is also written to the user's Pictures folder.
  bool keep_copy = true;
  std::filesystem::path path;  // not written to the file

  std::optional<std::string>& shortcut(Action action);
  const std::optional<std::string>& shortcut(Action action) const;
};

inline constexpr std::size_t max_history = 50;
// A whole list of fifty entries with long links takes some 50 KB; a file far
// past that was not written by this program and is read no further.
inline constexpr std::size_t max_state_file_bytes = 1 << 20;

// Never fails: a missing or invalid file gives the defaults with the path set.
Store load_store(const std::filesystem::path& path);
// The exact bytes save_store writes.
std::string store_text(const Store& store);
// Errors are the operating system's texts.
std::expected<void, std::string> save_store(const Store& store);

enum class CaptureMedia { Picture, Video };

std::uint64_t add_entry(Store& store, std::string remote_id, std::string url, std::string image_url,
                        std::uint32_t width, std::uint32_t height, std::uint64_t taken_at, CaptureMedia media);
// A capture kept in the outbox until the service can be reached. The limit of
// the list counts it like any other entry.
struct WaitingCapture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t taken_at = 0;
  CaptureMedia media = CaptureMedia::Picture;
  std::string local_file;
  std::string account;
};
std::uint64_t add_waiting_entry(Store& store, WaitingCapture capture);
// The local file of an entry whose Pictures copy was written.
void set_local_file(Store& store, std::uint64_t id, std::string local_file);
// A waiting entry got its link; false when the entry is gone or not waiting.
bool mark_uploaded(Store& store, std::uint64_t id, std::string remote_id, std::string url, std::string image_url);
std::optional<Entry> find_entry(const Store& store, std::uint64_t id);
void remove_entry(Store& store, std::uint64_t id);
// Drops the entries on the service; waiting ones stay, since their files are
// nowhere else: they wait for the account's next sign-in.
void clear_history(Store& store);
std::uint64_t now_millis();

}  // namespace zarn
