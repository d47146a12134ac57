#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/action.h"
#include "core/pressed.h"

namespace zarn {

// Raw bytes in a request body or an answer (PNG pictures).
struct Bytes {
  std::vector<std::uint8_t> data;
};

// Answers keep the order of their keys: the view's order is part of what pages see.
using JsonValue = nlohmann::ordered_json;
using CommandInput = std::variant<nlohmann::json, Bytes>;
using CommandValue = std::variant<JsonValue, Bytes>;
// An error is the string the page's call is rejected with.
using CommandResult = std::expected<CommandValue, std::string>;

enum class CommandThread { EventLoop, Worker };

// Typed access to a command's arguments. Every accessor fails with the bridge's
// argument error before the command does anything.
class Args {
 public:
  Args(std::string command, const CommandInput& input) : command_(std::move(command)), input_(input) {}

  std::expected<bool, std::string> boolean(const std::string& name) const;
  std::expected<std::string, std::string> string(const std::string& name) const;
  // A string or null; a missing argument is an error.
  std::expected<std::optional<std::string>, std::string> string_or_null(const std::string& name) const;
  // A non-negative integer up to 2^64 - 1.
  std::expected<std::uint64_t, std::string> id(const std::string& name) const;
  std::expected<Action, std::string> action(const std::string& name) const;
  std::expected<Pressed, std::string> pressed(const std::string& name) const;
  // The raw body, when the page sent bytes.
  const Bytes* raw() const { return std::get_if<Bytes>(&input_); }

 private:
  std::expected<const nlohmann::json*, std::string> field(const std::string& name) const;
  std::string invalid(const std::string& name, const std::string& why) const;

  std::string command_;
  const CommandInput& input_;
};

using CommandHandler = std::function<CommandResult(const Args&)>;

struct Command {
  CommandThread thread;
  CommandHandler handler;
};

// The one registry of commands that pages may call by name.
class CommandTable {
 public:
  void add(const std::string& name, CommandThread thread, CommandHandler handler);
  const Command* find(const std::string& name) const;
  // Runs the command on the calling thread; the bridge picks the thread from find().
  CommandResult call(const std::string& name, const CommandInput& input) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

std::string command_not_found(const std::string& name);

// Shorthand for commands that answer null.
inline CommandResult null_result() { return CommandValue{JsonValue(nullptr)}; }

}  // namespace zarn
