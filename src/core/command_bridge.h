#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/command_table.h"
#include "platform/page_commands.h"

namespace zarn {

inline constexpr const char* page_origin = "zarn://app";
inline constexpr const char* page_base = "zarn://app/";

// The rules by which pages reach the command table: POST only, only from the
// program's own pages, a JSON object or raw bytes as the body, the command's
// own thread, and every error as a 400 whose body is the page's error text.
class CommandBridge final : public platform::PageCommands {
 public:
  explicit CommandBridge(const CommandTable& table) : table_(table) {}
  platform::PagePlan plan(platform::PageRequest request) const override;

 private:
  const CommandTable& table_;
};

// Whether a command request may run: the sending view shows one of the program's
// pages and the request carries no other origin (framed or redirected web pages
// can still reach a custom scheme).
bool command_request_allowed(std::string_view view_uri, const std::optional<std::string>& origin);

// The answer a page receives for a command's result.
platform::PageAnswer page_answer(const CommandResult& result);

}  // namespace zarn
