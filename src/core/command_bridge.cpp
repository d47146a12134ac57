/*
 * Turns a page's request into either an immediate answer or work for a chosen thread. The method
 * is checked first, then the sender, the body and the command name, and the first failure is
 * answered without running a command. Accepted work calls the command table later and converts its
 * result into an answer.
 */
#include "core/command_bridge.h"

#include <utility>

namespace zarn {

namespace {

using platform::PageAnswer;
using platform::PagePlan;
using platform::PageRequest;
using platform::PageThread;
using platform::PageWork;

PageAnswer text_answer(int status, const std::string& text) {
  return PageAnswer{status, "text/plain; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end())};
}

std::expected<CommandInput, std::string> input_of(const PageRequest& request) {
  if (request.content_type == "application/octet-stream") return Bytes{request.body};
  if (request.body.empty()) return nlohmann::json::object();
  // With exceptions off, broken JSON yields a discarded value, which is not an object either, so
  // one check refuses both bad text and values such as [1].
  nlohmann::json args = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
  if (!args.is_object()) return std::unexpected("The arguments of " + request.command + " are not a JSON object.");
  return args;
}

}  // namespace

bool command_request_allowed(std::string_view view_uri, const std::optional<std::string>& origin) {
  return view_uri.starts_with(page_base) && (!origin || *origin == page_origin);
}

PageAnswer page_answer(const CommandResult& result) {
  if (!result) return text_answer(400, result.error());
  if (const auto* bytes = std::get_if<Bytes>(&*result)) return PageAnswer{200, "application/octet-stream", bytes->data};
  // By default dump throws on invalid UTF-8; replacing the bad bytes keeps the answer deliverable.
  const std::string text = std::get<JsonValue>(*result).dump(-1, ' ', false, JsonValue::error_handler_t::replace);
  return PageAnswer{200, "application/json", std::vector<std::uint8_t>(text.begin(), text.end())};
}

PagePlan CommandBridge::plan(PageRequest request) const {
  if (request.method != "POST") return text_answer(405, "Commands are sent with POST.");
  if (!command_request_allowed(request.view_uri, request.origin)) {
    return text_answer(403, "Commands are only served to the program's own pages.");
  }
  auto input = input_of(request);
  if (!input) return text_answer(400, input.error());
  const Command* command = table_.find(request.command);
  if (command == nullptr) return text_answer(400, command_not_found(request.command));
  const PageThread thread = command->thread == CommandThread::Worker ? PageThread::Worker : PageThread::EventLoop;
  // The work runs after this call returns, so it owns the name and arguments, but the bridge and
  // its table must outlive it.
  return PageWork{thread, [this, name = std::move(request.command), args = std::move(*input)] {
                    return page_answer(table_.call(name, args));
                  }};
}

}  // namespace zarn
