// The rules by which pages reach the command table, without any toolkit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "core/command_bridge.h"

namespace zarn {
namespace {

using platform::PageAnswer;
using platform::PageRequest;
using platform::PageThread;
using platform::PageWork;

// Builds a request that the bridge accepts unless a test spoils it: POST, from the program's own
// page, with no origin set.
PageRequest post(std::string command, std::string body, std::string type = "application/json") {
  PageRequest request;
  request.method = "POST";
  request.view_uri = "zarn://app/index.html";
  request.content_type = std::move(type);
  request.command = std::move(command);
  request.body.assign(body.begin(), body.end());
  return request;
}

std::string text_of(const PageAnswer& answer) { return std::string(answer.body.begin(), answer.body.end()); }

// Runs the request as the shell would, on whatever thread was asked for.
PageAnswer answer_of(const CommandBridge& bridge, PageRequest request) {
  // A plan is either a finished refusal or work still to be run. The work is run right here on the
  // calling thread; a test that cares about the requested thread looks at the plan itself.
  auto plan = bridge.plan(std::move(request));
  if (auto* refused = std::get_if<PageAnswer>(&plan)) return *refused;
  return std::get<PageWork>(plan).run();
}

// A table with two commands that differ in thread and in kind of data: echo takes and answers JSON
// on the event loop, bytes takes and answers raw bytes on a worker. Tests declare it before the
// bridge that is built on its table, so the table goes last.
struct Fixture {
  Fixture() {
    table.add("echo", CommandThread::EventLoop, [](const Args& args) -> CommandResult {
      auto text = args.string("text");
      if (!text) return std::unexpected(text.error());
      // The key "a" follows "text" on purpose: sorted keys would put it first, so the answer shows
      // whether insertion order is kept.
      return JsonValue{{"text", *text}, {"a", 1}};
    });
    table.add("bytes", CommandThread::Worker, [](const Args& args) -> CommandResult {
      // Reversing the bytes proves that the command ran, since handing the request body back would
      // look different. With JSON input raw() is null and the error below is answered.
      if (const Bytes* raw = args.raw()) return Bytes{{raw->data.rbegin(), raw->data.rend()}};
      return std::unexpected(std::string("The picture did not arrive."));
    });
  }
  CommandTable table;
};

// Checks the rule twice for each pair of view address and origin, once as a plain function and
// once through the bridge. The command and its body are valid throughout, so only the address and
// the origin can decide between 200 and 403.
TEST(CommandBridge, OnlyTheProgramsOwnPagesRunCommands) {
  struct Case {
    const char* view_uri;
    std::optional<std::string> origin;
    bool allowed;
  };
  const Case cases[] = {
      {"zarn://app/index.html", std::nullopt, true},
      {"zarn://app/editor.html", "zarn://app", true},
      {"zarn://app/index.html", "null", false},                  // sandboxed or opaque frame
      {"zarn://app/index.html", "https://evil.example", false},  // framed web page
      {"zarn://app/index.html", "zarn://app.evil", false},
      {"https://evil.example/", std::nullopt, false},  // a view that left the program
      {"zarn://application/index.html", std::nullopt, false},
      {"about:blank", std::nullopt, false},
      {"", std::nullopt, false},
  };
  Fixture fixture;
  CommandBridge bridge(fixture.table);
  for (const auto& c : cases) {
    EXPECT_EQ(command_request_allowed(c.view_uri, c.origin), c.allowed) << c.view_uri << " " << c.origin.value_or("-");
    PageRequest request = post("echo", R"({"text":"hi"})");
    request.view_uri = c.view_uri;
    request.origin = c.origin;
    const PageAnswer answer = answer_of(bridge, request);
    EXPECT_EQ(answer.status, c.allowed ? 200 : 403) << c.view_uri;
    if (!c.allowed) {
      EXPECT_EQ(text_of(answer), "Commands are only served to the program's own pages.");
    }
  }
}

// Goes through the stages at which a request can fail: the method, the shape of the body, the
// lookup of the command, its arguments and the command itself. The page gets the reason as plain
// text at every stage.
TEST(CommandBridge, RefusedRequestsAnswerWithTheirText) {
  Fixture fixture;
  CommandBridge bridge(fixture.table);
  // The body is empty, which for echo would be a missing argument and a 400. Getting 405 shows
  // that the method is judged first.
  PageRequest get = post("echo", "");
  get.method = "GET";
  const std::tuple<const char*, PageRequest, int, const char*> cases[] = {
      {"not POST", get, 405, "Commands are sent with POST."},
      {"not an object", post("echo", "[1, 2]"), 400, "The arguments of echo are not a JSON object."},
      {"not JSON", post("echo", "{text"), 400, "The arguments of echo are not a JSON object."},
      {"unknown", post("nothing_here", "{}"), 400, R"(command "nothing_here" not found)"},
      {"argument error", post("echo", "{}"), 400, R"(invalid argument "text" for command "echo": missing)"},
      {"command error", post("bytes", "{}"), 400, "The picture did not arrive."},
  };
  for (const auto& [name, request, status, text] : cases) {
    const PageAnswer answer = answer_of(bridge, request);
    EXPECT_EQ(answer.status, status) << name;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << name;
    EXPECT_EQ(text_of(answer), text) << name;
  }
}

// Looks at the plan before running it, to see that the thread registered with the command is
// passed on, and then at the answer, whose content type follows the kind of result.
TEST(CommandBridge, AnswersJsonInOrderOrRawBytesOnTheCommandsThread) {
  Fixture fixture;
  CommandBridge bridge(fixture.table);

  // Planning only decides; echo itself runs in the call to run() below.
  auto json_plan = bridge.plan(post("echo", R"({"text":"hi"})"));
  ASSERT_TRUE(std::holds_alternative<PageWork>(json_plan));
  EXPECT_EQ(std::get<PageWork>(json_plan).thread, PageThread::EventLoop);
  const PageAnswer json_answer = std::get<PageWork>(json_plan).run();
  EXPECT_EQ(json_answer.status, 200);
  EXPECT_EQ(json_answer.content_type, "application/json");
  EXPECT_EQ(text_of(json_answer), R"({"text":"hi","a":1})");

  // The octet-stream type makes the body arrive as raw bytes instead of being parsed as JSON: 1,
  // 2, 3 goes in and 3, 2, 1 comes back.
  auto raw_plan = bridge.plan(post("bytes", std::string("\x01\x02\x03", 3), "application/octet-stream"));
  ASSERT_TRUE(std::holds_alternative<PageWork>(raw_plan));
  EXPECT_EQ(std::get<PageWork>(raw_plan).thread, PageThread::Worker);
  const PageAnswer raw_answer = std::get<PageWork>(raw_plan).run();
  EXPECT_EQ(raw_answer.content_type, "application/octet-stream");
  EXPECT_EQ(raw_answer.body, (std::vector<std::uint8_t>{3, 2, 1}));

  // An empty JSON body counts as no arguments.
  EXPECT_EQ(text_of(answer_of(bridge, post("echo", ""))), R"(invalid argument "text" for command "echo": missing)");
}

}  // namespace
}  // namespace zarn
