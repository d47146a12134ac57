/*
 * Serves a local socket on which a client sends one JSON request per line and gets JSON lines
 * back. An accepted connection joins the shared set, reads a line, handles it and then asks for
 * the next. Handling turns the request into a call on the shell or a hook; commands and scripts
 * answer through a callback, so a later request may be answered first and the id tells them apart.
 * Events go the other way, from publish to the subscribed connections. Nothing here is locked, so
 * it all belongs on the event loop's thread.
 */
#include "shell/automation.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace zarn::linux_shell {

// The server owns this through a shared pointer, while connections and the signal handler hold it
// weakly: once the server is gone they have nothing to lock and do no work.
struct AutomationServer::State {
  AutomationHooks hooks;
  GSocketService* service = nullptr;
  std::filesystem::path path;
  std::set<std::shared_ptr<Connection>> connections;
};

// Lives as long as it is in the state's set or a read is pending, since the read carries its own
// reference. The way back to the state is weak, else the two would keep each other alive.
struct AutomationServer::Connection : std::enable_shared_from_this<Connection> {
  std::weak_ptr<State> server;
  GSocketConnection* socket = nullptr;
  GDataInputStream* input = nullptr;
  GOutputStream* output = nullptr;
  std::set<std::string> subscriptions;
  bool closed = false;

  ~Connection() {
    if (input != nullptr) g_object_unref(input);
    if (socket != nullptr) g_object_unref(socket);
  }

  // Indent -1 keeps the message on one line, and line breaks inside strings are escaped, so the
  // added newline alone ends it. Invalid UTF-8 becomes replacement characters; by default dump
  // would throw.
  void send(const nlohmann::ordered_json& message) {
    send_line(message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  }

  void send_line(const std::string& line) {
    if (closed) return;
    // Waits until the whole line is written. A failure closes the connection, so callers must
    // check closed before going on with it.
    if (!g_output_stream_write_all(output, line.data(), line.size(), nullptr, nullptr, nullptr)) close();
  }

  void close() {
    if (closed) return;
    closed = true;
    g_io_stream_close(G_IO_STREAM(socket), nullptr, nullptr);
    // Leaving the set may drop the last lasting reference, so callers hold a shared pointer of
    // their own.
    if (auto state = server.lock()) state->connections.erase(shared_from_this());
  }

  void read_next() {
    // This reference on the heap keeps the connection alive until the callback, which takes it
    // over and frees it.
    auto* keep = new std::shared_ptr<Connection>(shared_from_this());
    g_data_input_stream_read_line_async(
        input, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Connection>> self(static_cast<std::shared_ptr<Connection>*>(data));
          gsize length = 0;
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
          // No line means the client has gone or the read failed. An empty line comes as an empty
          // string and is answered with an error.
          if (line == nullptr) {
            (*self)->close();
            return;
          }
          std::string text(line, length);
          g_free(line);
          (*self)->handle(text);
          // A reply that could not be written has closed the connection, which ends the chain of
          // reads. Asking again after handling keeps one read under way at a time, as the stream
          // requires.
          if (!(*self)->closed) (*self)->read_next();
        },
        keep);
  }

  // Tries the request kinds in turn and acts on the first that fits. A key whose value has the
  // wrong type is passed over and may end at the unknown-request error. For example,
  // {"id":7,"close":"main"} is answered with {"id":7,"ok":true,"result":null} if a window has that
  // label.
  void handle(const std::string& line) {
    auto state = server.lock();
    if (!state) return;
    // Broken text gives a discarded value instead of an exception; that is no object either, so
    // one check covers both.
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object()) {
      send({{"id", nullptr}, {"ok", false}, {"error", "Each line must be one JSON object."}});
      return;
    }
    nlohmann::json id = request.value("id", nlohmann::json(nullptr));
    auto fail = [&](const std::string& text) { send({{"id", id}, {"ok", false}, {"error", text}}); };
    auto reply = [&](nlohmann::json result) { send({{"id", id}, {"ok", true}, {"result", std::move(result)}}); };
    GtkShell* shell = state->hooks.shell;

    if (request.contains("command") && request["command"].is_string()) {
      // The automation speaks for the main window's page.
      platform::PageRequest command;
      command.method = "POST";
      command.view_uri = std::string(page_base) + "index.html";
      command.command = request["command"].get<std::string>();
      if (request.contains("body_base64")) {
        if (!request["body_base64"].is_string()) return fail("body_base64 must be a string.");
        gsize size = 0;
        guchar* raw = g_base64_decode(request["body_base64"].get<std::string>().c_str(), &size);
        command.content_type = "application/octet-stream";
        command.body.assign(raw, raw + size);
        g_free(raw);
      } else {
        nlohmann::json args = request.value("args", nlohmann::json::object());
        if (!args.is_object()) return fail("args must be a JSON object.");
        const std::string text = args.dump();
        command.content_type = "application/json";
        command.body.assign(text.begin(), text.end());
      }
      // The answer may come after the client has left. The weak pointer lets the connection go
      // meanwhile, and the answer is then dropped.
      std::weak_ptr<Connection> weak = shared_from_this();
      shell->dispatch(std::move(command), [weak, id](platform::PageAnswer answer) {
        auto self = weak.lock();
        if (!self) return;
        const std::string text(answer.body.begin(), answer.body.end());
        // A refusal's body is sent as the error text. Bytes travel as base64, since JSON cannot
        // carry them, and other answers are parsed with the order of their keys kept.
        if (answer.status != 200) {
          self->send({{"id", id}, {"ok", false}, {"error", text}});
        } else if (answer.content_type == "application/octet-stream") {
          char* encoded = g_base64_encode(answer.body.data(), answer.body.size());
          self->send({{"id", id}, {"ok", true}, {"bytes_base64", encoded}});
          g_free(encoded);
        } else {
          self->send({{"id", id}, {"ok", true}, {"result", nlohmann::ordered_json::parse(text, nullptr, false)}});
        }
      });
      return;
    }
    if (request.contains("menu") && request["menu"].is_string()) {
      // Calling an empty std::function would throw, so an unset hook counts as a missing item.
      if (!state->hooks.menu || !state->hooks.menu(request["menu"].get<std::string>())) {
        return fail("There is no such menu item.");
      }
      return reply(nullptr);
    }
    if (request.contains("close") && request["close"].is_string()) {
      std::string label = request["close"].get<std::string>();
      // Success means the window was found and asked to close; its close handler may still keep
      // it.
      if (!shell->request_close(label)) return fail("There is no window labelled " + label + ".");
      return reply(nullptr);
    }
    if (request.contains("windows")) return reply(shell->describe_windows());
    if (request.contains("pages")) return reply(shell->describe_pages());
    if (request.contains("release") && request["release"].is_string()) {
      std::string label = request["release"].get<std::string>();
      if (!shell->release_page_now(label))
        return fail("The window labelled " + label + " has no hidden page to let go.");
      return reply(nullptr);
    }
    if (request.contains("tray")) return reply(state->hooks.tray ? state->hooks.tray() : nlohmann::json::array());
    if (request.contains("subscribe") && request["subscribe"].is_string()) {
      // A set, so subscribing twice to an event still delivers it once.
      subscriptions.insert(request["subscribe"].get<std::string>());
      return reply(nullptr);
    }
    if (request.contains("eval") && request["eval"].is_object()) {
      const auto& eval = request["eval"];
      if (!eval.contains("label") || !eval["label"].is_string() || !eval.contains("script") ||
          !eval["script"].is_string()) {
        return fail("eval needs a label and a script.");
      }
      std::weak_ptr<Connection> weak = shared_from_this();
      shell->evaluate(eval["label"].get<std::string>(), eval["script"].get<std::string>(),
                      [weak, id](std::expected<nlohmann::json, std::string> value) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (value) {
                          self->send({{"id", id}, {"ok", true}, {"result", *value}});
                        } else {
                          self->send({{"id", id}, {"ok", false}, {"error", value.error()}});
                        }
                      });
      return;
    }
    fail("Unknown request.");
  }
};

std::filesystem::path automation_socket_path() {
  // GLib falls back to the user's cache folder when XDG_RUNTIME_DIR is not set.
  return std::filesystem::path(g_get_user_runtime_dir()) / "app.zarn.screenzarn" / "automation.sock";
}

AutomationServer::~AutomationServer() {
  if (!state_) return;
  // Closing a connection erases it from the set, so the loop walks a copy, which also keeps it
  // alive during the close.
  for (auto connection : std::set<std::shared_ptr<Connection>>(state_->connections)) connection->close();
  if (state_->service != nullptr) {
    g_socket_service_stop(state_->service);
    g_socket_listener_close(G_SOCKET_LISTENER(state_->service));
    g_object_unref(state_->service);
  }
  ::unlink(state_->path.c_str());
}

std::expected<std::unique_ptr<AutomationServer>, std::string> AutomationServer::start(
    const std::filesystem::path& socket, AutomationHooks hooks) {
  std::filesystem::path folder = socket.parent_path();
  // The first call leaves the mode of an existing folder as it is, so chmod sets it in both cases.
  // A socket file left at the path is removed next, because binding to an existing path fails.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected("could not prepare " + folder.string());
  }
  ::unlink(socket.c_str());

  std::unique_ptr<AutomationServer> server(new AutomationServer());
  server->state_ = std::make_shared<State>();
  server->state_->hooks = std::move(hooks);
  server->state_->path = socket;
  server->state_->service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socket.c_str());
  GError* error = nullptr;
  bool bound = g_socket_listener_add_address(G_SOCKET_LISTENER(server->state_->service), address, G_SOCKET_TYPE_STREAM,
                                             G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!bound) {
    std::string text = error->message;
    g_clear_error(&error);
    return std::unexpected(text);
  }
  ::chmod(socket.c_str(), 0600);

  std::weak_ptr<State> weak = server->state_;
  // The closure's notifier below deletes this copy. A strong pointer here would keep the state
  // alive as long as the service.
  auto* hold = new std::weak_ptr<State>(weak);
  g_signal_connect_data(
      server->state_->service, "incoming",
      G_CALLBACK(+[](GSocketService*, GSocketConnection* socket_connection, GObject*, gpointer data) -> gboolean {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state) return FALSE;
        // The socket's folder is private already; the peer check keeps another
        // user out even if it were not.
        GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(socket_connection), nullptr);
        bool same_user = peer != nullptr && g_credentials_get_unix_user(peer, nullptr) == ::getuid();
        if (peer != nullptr) g_object_unref(peer);
        if (!same_user) {
          g_io_stream_close(G_IO_STREAM(socket_connection), nullptr, nullptr);
          return TRUE;
        }
        auto connection = std::make_shared<Connection>();
        connection->server = state;
        // The signal lends the socket for the duration of the call, so the connection takes its
        // own reference.
        connection->socket = G_SOCKET_CONNECTION(g_object_ref(socket_connection));
        connection->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket_connection)));
        g_data_input_stream_set_newline_type(connection->input, G_DATA_STREAM_NEWLINE_TYPE_LF);
        connection->output = g_io_stream_get_output_stream(G_IO_STREAM(socket_connection));
        state->connections.insert(connection);
        connection->read_next();
        return TRUE;
      }),
      hold, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); }, GConnectFlags{});
  g_socket_service_start(server->state_->service);
  return server;
}

// Sends one ready line to the subscribers: event saved with payload {"n":1} gives
// {"event":"saved","payload":{"n":1}}. A payload that does not parse is dropped, since it would
// spoil the line.
void AutomationServer::publish(std::string_view event, const std::string& payload_json) {
  if (!state_) return;
  // The payload goes out as the very text the program produced, key order included.
  if (nlohmann::json::parse(payload_json, nullptr, false).is_discarded()) return;
  std::string line = "{\"event\":" + nlohmann::json(std::string(event)).dump() + ",\"payload\":" + payload_json + "}\n";
  // A failed write removes its connection from the set, so a copy is walked here too.
  for (auto connection : std::set<std::shared_ptr<Connection>>(state_->connections)) {
    if (connection->subscriptions.contains(std::string(event))) connection->send_line(line);
  }
}

}  // namespace zarn::linux_shell
