// Command-line client of the program's automation socket, for end-to-end tests.
//
//   zarnctl call NAME [ARGS-JSON] [--body FILE] [--out FILE]
//   zarnctl menu ID | close LABEL | windows | pages | release LABEL | tray | eval LABEL SCRIPT
//   zarnctl wait-event NAME [SECONDS]
//
// Exit codes: 0 done, 1 the program answered with an error (printed to stderr),
// 2 bad use, no connection or no event in time.
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Returns the exit code for bad use, so main can print and leave in one statement.
int usage() {
  std::cerr << "usage: zarnctl call NAME [ARGS-JSON] [--body FILE] [--out FILE] | menu ID | close LABEL | windows | "
               "pages | release LABEL"
               " | tray | eval LABEL SCRIPT | wait-event NAME [SECONDS]\n";
  return 2;
}

std::string socket_path() {
  // GLib takes this from XDG_RUNTIME_DIR, so the caller's environment decides which running
  // program is reached.
  const char* runtime = g_get_user_runtime_dir();
  return std::string(runtime) + "/app.zarn.screenzarn/automation.sock";
}

// The program may still be starting: keep trying for a while.
int connect_socket(double wait_seconds) {
  std::string path = socket_path();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit the fixed array together with its closing null. On Linux that array has 108
  // bytes, so 107 characters are the longest that pass.
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  auto deadline = Clock::now() + std::chrono::duration<double>(wait_seconds);
  for (;;) {
    // A new socket for each try, since the state of one whose connect failed is not specified. The
    // deadline is checked after the try, so at least one is made.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// One JSON message per line in both directions. Bytes read beyond the current line stay in buffer_
// for the next receive(), so one Line must serve the whole connection. It does not close fd_.
class Line {
 public:
  explicit Line(int fd) : fd_(fd) {}
  bool send(const json& message) {
    // dump() escapes line breaks inside strings, so the added one is the only one and ends the
    // message.
    std::string text = message.dump() + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      // A write may take only part of the text; the loop goes on from there.
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // None on end of stream or when the deadline passes.
  std::optional<json> receive(std::optional<Clock::time_point> deadline = std::nullopt) {
    for (;;) {
      // The buffer is searched before reading, as one read can bring several messages. Waiting for
      // the socket first could block although a whole line is already here.
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        json message = json::parse(line, nullptr, false);
        // A line that is not JSON ends the exchange like a closed connection.
        if (message.is_discarded()) return std::nullopt;
        return message;
      }
      if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline is checked
        // again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The answer to request `id`; events in between are skipped.
  std::optional<json> ask(json request, int id) {
    // The caller's id is set here, overwriting any in the request. The wait has no deadline; it
    // ends with the answer or the connection. Messages skipped on the way are dropped, not kept
    // for receive().
    request["id"] = id;
    if (!send(request)) return std::nullopt;
    for (;;) {
      auto message = receive();
      if (!message) return std::nullopt;
      if (message->contains("id") && (*message)["id"] == id) return message;
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads raw bytes, white space included. An empty file gives an empty string, not none.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Prints the result, or the error to stderr with exit code 1.
int finish(const std::optional<json>& answer, const std::optional<std::string>& out_file = std::nullopt) {
  if (!answer) {
    std::cerr << "zarnctl: the program closed the connection\n";
    return 2;
  }
  // An answer without "ok" counts as an error.
  if (!answer->value("ok", false)) {
    std::cerr << answer->value("error", std::string("unknown error")) << "\n";
    return 1;
  }
  // Bytes are written as they are, with no line break added. The --out file is used only for such
  // answers; a JSON result goes to standard output.
  if (answer->contains("bytes_base64")) {
    gsize size = 0;
    guchar* bytes = g_base64_decode((*answer)["bytes_base64"].get<std::string>().c_str(), &size);
    if (out_file) {
      std::ofstream out(*out_file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
      if (!out) {
        g_free(bytes);
        std::cerr << "zarnctl: could not write " << *out_file << "\n";
        return 2;
      }
    } else {
      std::fwrite(bytes, 1, size, stdout);
    }
    g_free(bytes);
    return 0;
  }
  // A missing result prints as null.
  std::cout << answer->value("result", json(nullptr)).dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> out_file, body_file;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Options may stand anywhere. One without a value stays a plain word: "call get_view --out"
    // takes "--out" as the arguments and ends with "not JSON", code 2.
    if ((args[i] == "--out" || args[i] == "--body") && i + 1 < args.size()) {
      (args[i] == "--out" ? out_file : body_file) = args[i + 1];
      ++i;
    } else {
      words.push_back(args[i]);
    }
  }
  // Checked before connecting, so an empty command line does not wait for the program.
  if (words.empty()) return usage();

  int fd = connect_socket(30);
  if (fd < 0) {
    std::cerr << "zarnctl: cannot reach the program at " << socket_path() << "\n";
    return 2;
  }
  Line line(fd);
  const std::string& verb = words[0];

  if (verb == "call" && (words.size() == 2 || words.size() == 3)) {
    json request{{"command", words[1]}};
    // With a body, a third word is ignored and no "args" are sent.
    if (body_file) {
      auto body = read_file(*body_file);
      if (!body) return usage();
      char* encoded = g_base64_encode(reinterpret_cast<const guchar*>(body->data()), body->size());
      request["body_base64"] = encoded;
      g_free(encoded);
    } else {
      json parsed = words.size() == 3 ? json::parse(words[2], nullptr, false) : json::object();
      if (parsed.is_discarded()) {
        std::cerr << "zarnctl: the arguments are not JSON\n";
        return 2;
      }
      request["args"] = parsed;
    }
    return finish(line.ask(request, 1), out_file);
  }
  if (verb == "menu" && words.size() == 2) return finish(line.ask({{"menu", words[1]}}, 1));
  if (verb == "close" && words.size() == 2) return finish(line.ask({{"close", words[1]}}, 1));
  if (verb == "windows" && words.size() == 1) return finish(line.ask({{"windows", true}}, 1));
  if (verb == "pages" && words.size() == 1) return finish(line.ask({{"pages", true}}, 1));
  if (verb == "release" && words.size() == 2) return finish(line.ask({{"release", words[1]}}, 1));
  if (verb == "tray" && words.size() == 1) return finish(line.ask({{"tray", true}}, 1));
  if (verb == "eval" && words.size() == 3) {
    // The nested pairs become an object: {"eval":{"label":...,"script":...}}.
    return finish(line.ask({{"eval", {{"label", words[1]}, {"script", words[2]}}}}, 1));
  }
  if (verb == "wait-event" && (words.size() == 2 || words.size() == 3)) {
    double seconds = words.size() == 3 ? std::atof(words[2].c_str()) : 30;
    auto subscribed = line.ask({{"subscribe", words[1]}}, 1);
    // A refused subscription is reported like any failed request.
    if (!subscribed || !subscribed->value("ok", false)) return finish(subscribed);
    // Tells a waiting caller that events from now on will be seen.
    std::cerr << "subscribed" << std::endl;
    // Fixed once for the whole wait, so other events arriving do not extend it.
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      auto message = line.receive(deadline);
      // No message means the time ran out, the connection closed or a line was unreadable; all end
      // with code 2.
      if (!message) {
        std::cerr << "zarnctl: no " << words[1] << " event\n";
        return 2;
      }
      if (message->value("event", std::string()) == words[1]) {
        std::cout << message->value("payload", json(nullptr)).dump() << "\n";
        return 0;
      }
    }
  }
  return usage();
}
