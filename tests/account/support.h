#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/session_store.h"
#include "core/app.h"
#include "platform/event_sink.h"
#include "platform/link_opener.h"
#include "platform/linux/credentials/secret_credential_store.h"

namespace zarn::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-account-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Keeps every pushed view; waiters can block until a view matches.
struct ViewRecorder : platform::EventSink {
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    if (event == "state-changed") views.push_back(nlohmann::json::parse(payload));
    changed.notify_all();
  }
  std::vector<nlohmann::json> all() {
    std::lock_guard lock(mutex);
    return views;
  }
  std::optional<nlohmann::json> last() {
    std::lock_guard lock(mutex);
    if (views.empty()) return std::nullopt;
    return views.back();
  }
  // Waits (a long safety limit, never a measured time) until a pushed view satisfies the test.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& test) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& view : views) {
        if (test(view)) return true;
      }
      return false;
    });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<nlohmann::json> views;
};

// The test browser: each open() hands the address to a script that runs on a
// thread of its own, as a real browser would. Private opens are recorded and
// scripted the same way.
struct ScriptedOpener : platform::LinkOpener {
  using Script = std::function<void(const std::string& url)>;
  explicit ScriptedOpener(Script s = {}) : script(std::move(s)) {}
  ~ScriptedOpener() override { join(); }
  std::expected<void, std::string> open(const std::string& url) override {
    {
      std::lock_guard lock(mutex);
      opened.push_back(url);
    }
    if (refuse) return std::unexpected(std::string("No browser is set up."));
    if (script) threads.emplace_back([this, url] { script(url); });
    return {};
  }
  std::expected<std::unique_ptr<platform::PrivateOpening>, std::string> open_privately(
      const std::string& url) override {
    if (auto result = open(url); !result) return std::unexpected(result.error());
    return std::make_unique<platform::PrivateOpening>();
  }
  void join() {
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
  std::vector<std::string> opened_urls() {
    std::lock_guard lock(mutex);
    return opened;
  }
  Script script;
  bool refuse = false;
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::thread> threads;
};

// Deletes the program's entries from the keyring, and so only on the bus the
// test desktop (scripts/test-env) started: anywhere else it would wipe the
// saved sign-in of whoever runs the tests, so the run stops instead.
inline void clear_keyring(platform::CredentialStore& store) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* test_bus = std::getenv("ZARN_TEST_BUS");
  if (bus == nullptr || test_bus == nullptr || *test_bus == '\0' || std::string_view(bus) != test_bus) {
    std::fputs("refusing to delete keyring entries outside the test desktop: run the tests through scripts/test-env\n",
               stderr);
    std::abort();
  }
  for (std::size_t i = 1; i <= max_pieces + 1; ++i) store.remove(piece_account(i));
  store.remove(session_account);
}

inline std::unique_ptr<App> make_app(const std::filesystem::path& folder, Services services, Config config) {
  Store store;
  store.path = folder / "state.json";
  return std::make_unique<App>(std::move(store), services, std::move(config));
}

// A loopback port with nobody listening on it.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

enum class Loopback { Ipv4, Ipv6 };

// A connected socket to a loopback port, or -1.
inline int connect_loopback(Loopback loopback, int port = 47821) {
  const int fd = ::socket(loopback == Loopback::Ipv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int connected = -1;
  if (loopback == Loopback::Ipv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (connected != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects to the callback listener, sends the bytes, closes the sending side
// and reads the whole answer. Empty when nobody answered.
inline std::optional<std::string> raw_exchange(const std::string& bytes, int port = 47821,
                                               Loopback loopback = Loopback::Ipv4) {
  const int fd = connect_loopback(loopback, port);
  if (fd < 0) return std::nullopt;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// The value of one query parameter of an address (no decoding: the values we read are plain).
inline std::string query_param(const std::string& url, const std::string& name) {
  const std::string key = name + "=";
  std::size_t at = url.find('?');
  while (at != std::string::npos) {
    ++at;
    if (url.compare(at, key.size(), key) == 0) {
      const std::size_t end = url.find('&', at);
      return url.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    at = url.find('&', at);
  }
  return {};
}

}  // namespace zarn::test
