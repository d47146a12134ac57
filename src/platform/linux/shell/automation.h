#pragma once
// The automation socket that end-to-end tests drive the real program through.
// Compiled only into builds made with ZARN_AUTOMATION.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/gtk_shell.h"

namespace zarn::linux_shell {

struct AutomationHooks {
  GtkShell* shell = nullptr;
  // Chooses a tray menu item by id; false when there is no such item.
  std::function<bool(const std::string&)> menu;
  // The tray menu in display order: id, text and accelerator of every entry.
  std::function<nlohmann::json()> tray;
};

// One JSON object per line in both directions. Requests carry an "id" and one of
// "command" (with "args" or "body_base64"), "menu", "close", "windows", "tray",
// "eval" (with "label" and "script") or "subscribe"; answers carry the same "id"
// and "ok" with "result", "bytes_base64" or "error". Subscribed events arrive as
// {"event": name, "payload": value}.
class AutomationServer {
 public:
  ~AutomationServer();
  // Listens at `socket` (its folder is made private to the user first). Only
  // connections from the same user are served.
  static std::expected<std::unique_ptr<AutomationServer>, std::string> start(const std::filesystem::path& socket,
                                                                             AutomationHooks hooks);
  // Hands an event to every connection subscribed to it. Event-loop thread only.
  void publish(std::string_view event, const std::string& payload_json);

  struct Connection;

 private:
  AutomationServer() = default;
  struct State;
  std::shared_ptr<State> state_;
};

// $XDG_RUNTIME_DIR/app.zarn.screenzarn/automation.sock
std::filesystem::path automation_socket_path();

}  // namespace zarn::linux_shell
