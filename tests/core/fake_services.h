#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/event_sink.h"
#include "platform/link_opener.h"
#include "platform/login_start.h"

// Doubles that record what the core asked of the platform.
struct RecordingEvents : zarn::platform::EventSink {
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    // The name is copied because a string_view does not own its characters, which may be gone when
    // the test reads the list.
    events.emplace_back(std::string(event), std::move(payload));
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

struct RecordingClipboard : zarn::platform::Clipboard {
  std::expected<void, std::string> write_text(const std::string& text) override {
    // A refused text is not recorded, so texts holds successful copies only.
    if (refuse) return std::unexpected(std::string("The clipboard is busy."));
    texts.push_back(text);
    return {};
  }
  std::expected<void, std::string> write_image(const zarn::platform::RgbaImage& image) override {
    if (refuse) return std::unexpected(std::string("The clipboard is busy."));
    images.push_back(image);
    return {};
  }
  bool refuse = false;
  std::vector<std::string> texts;
  std::vector<zarn::platform::RgbaImage> images;
};

struct RecordingOpener : zarn::platform::LinkOpener {
  std::expected<void, std::string> open(const std::string& url) override {
    // Recorded before the refusal, unlike in the clipboard, so a failed attempt shows up as well.
    opened.push_back(url);
    if (refuse) return std::unexpected(std::string("No browser is set up."));
    return {};
  }
  bool refuse = false;
  std::vector<std::string> opened;
};

// The keyring's entries kept in memory.
struct MemoryCredentials : zarn::platform::CredentialStore {
  std::optional<std::string> read(const std::string& account) override {
    std::lock_guard lock(mutex);
    auto found = values.find(account);
    // No entry is told apart from an entry that holds an empty string.
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  std::expected<void, std::string> write(const std::string& account, const std::string& value) override {
    std::lock_guard lock(mutex);
    values[account] = value;
    return {};
  }
  void remove(const std::string& account) override {
    std::lock_guard lock(mutex);
    // Erasing an account that has no entry does nothing.
    values.erase(account);
  }
  // Copies under the lock, so a test can look at the entries while other threads may still write.
  std::map<std::string, std::string> snapshot() {
    std::lock_guard lock(mutex);
    return values;
  }
  std::mutex mutex;
  std::map<std::string, std::string> values;
};

struct RecordingLoginStart : zarn::platform::LoginStart {
  zarn::platform::LoginStartState state() override { return current; }
  std::expected<void, std::string> set(zarn::platform::LoginStartState wanted) override {
    // Keeps refused requests too, whereas current changes only after a successful one.
    asked.push_back(wanted);
    if (refuse) return std::unexpected(std::string("Could not turn on starting at login: Not a directory."));
    current = wanted;
    return {};
  }
  bool refuse = false;
  zarn::platform::LoginStartState current = zarn::platform::LoginStartState::Off;
  std::vector<zarn::platform::LoginStartState> asked;
};
