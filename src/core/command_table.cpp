/*
 * Checks the arguments of commands and runs commands by name. CommandTable::call wraps the input
 * in an Args and hands it to the registered handler, which pulls out typed values one at a time.
 * Those accessors go through field, so a missing argument or a body of raw bytes fails alike
 * everywhere, with a text naming the argument and the command.
 */
#include "core/command_table.h"

namespace zarn {

using json = nlohmann::json;

std::string command_not_found(const std::string& name) { return "command \"" + name + "\" not found"; }

std::string Args::invalid(const std::string& name, const std::string& why) const {
  return "invalid argument \"" + name + "\" for command \"" + command_ + "\": " + why;
}

// The pointer leads into the caller's input, not to a copy, so it is valid only while that input
// lives.
std::expected<const json*, std::string> Args::field(const std::string& name) const {
  const json* object = std::get_if<json>(&input_);
  if (object == nullptr || !object->is_object())
    return std::unexpected(invalid(name, "the arguments are not an object"));
  auto it = object->find(name);
  if (it == object->end()) return std::unexpected(invalid(name, "missing"));
  return &*it;
}

std::expected<bool, std::string> Args::boolean(const std::string& name) const {
  auto value = field(name);
  if (!value) return std::unexpected(value.error());
  // The expected holds a pointer, hence the double step to reach the JSON value; there is no
  // conversion, so 1 or "true" is refused.
  if (!(*value)->is_boolean()) return std::unexpected(invalid(name, "expected a boolean"));
  return (*value)->get<bool>();
}

std::expected<std::string, std::string> Args::string(const std::string& name) const {
  auto value = field(name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(invalid(name, "expected a string"));
  return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Args::string_or_null(const std::string& name) const {
  auto value = field(name);
  if (!value) return std::unexpected(value.error());
  if ((*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return std::unexpected(invalid(name, "expected a string or null"));
  return std::optional<std::string>((*value)->get<std::string>());
}

std::expected<std::uint64_t, std::string> Args::id(const std::string& name) const {
  auto value = field(name);
  if (!value) return std::unexpected(value.error());
  // Fractions and numbers past 2^64 - 1 arrive as floating point and are refused with the negatives.
  const json& number = **value;
  // The parser stores 5 as unsigned, but JSON built in code from an int is signed, so both forms
  // are accepted. -1 fails the sign test, and 5.0 fails both because it is a floating-point
  // number.
  bool whole_and_not_negative =
      number.is_number_unsigned() || (number.is_number_integer() && number.get<std::int64_t>() >= 0);
  if (!whole_and_not_negative)
    return std::unexpected(invalid(name, "expected an integer from 0 to 18446744073709551615"));
  return number.get<std::uint64_t>();
}

std::expected<Action, std::string> Args::action(const std::string& name) const {
  // Reading it as a string first keeps "missing" and "expected a string" apart from an unknown
  // action name.
  auto text = string(name);
  if (!text) return std::unexpected(text.error());
  auto action = action_from_name(*text);
  if (!action) return std::unexpected(invalid(name, "expected one of area, full, video, annotate"));
  return *action;
}

std::expected<Pressed, std::string> Args::pressed(const std::string& name) const {
  auto value = field(name);
  if (!value) return std::unexpected(value.error());
  const json& object = **value;
  if (!object.is_object()) return std::unexpected(invalid(name, "expected an object"));
  Pressed pressed;
  // A modifier that is left out counts as not held, but one that is present must be a boolean. For
  // example, {"ctrl": true, "code": "KeyA"} sets ctrl and leaves the other three false.
  for (auto [key, flag] : {std::pair{"ctrl", &pressed.ctrl}, std::pair{"alt", &pressed.alt},
                           std::pair{"shift", &pressed.shift}, std::pair{"meta", &pressed.meta}}) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    if (!it->is_boolean()) return std::unexpected(invalid(name, std::string("\"") + key + "\" must be a boolean"));
    *flag = it->get<bool>();
  }
  // Unlike the modifiers, the code is required. Only its type is checked here; shortcut_from_chord
  // decides whether the key is usable.
  auto code = object.find("code");
  if (code == object.end() || !code->is_string()) return std::unexpected(invalid(name, "\"code\" must be a string"));
  pressed.code = code->get<std::string>();
  return pressed;
}

void CommandTable::add(const std::string& name, CommandThread thread, CommandHandler handler) {
  // Adding a name again replaces the earlier thread and handler.
  commands_.insert_or_assign(name, Command{thread, std::move(handler)});
}

// Null means the name is unknown. The pointer stays valid while other commands are added, because
// a std::map does not move its elements.
const Command* CommandTable::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

CommandResult CommandTable::call(const std::string& name, const CommandInput& input) const {
  const Command* command = find(name);
  if (command == nullptr) return std::unexpected(command_not_found(name));
  // The Args refers to the input and is destroyed after this statement, so a handler must not keep
  // a reference to it for later work.
  return command->handler(Args(name, input));
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> result;
  // The map is ordered, so the names come out sorted, not in the order of registration.
  for (const auto& [name, command] : commands_) result.push_back(name);
  return result;
}

}  // namespace zarn
