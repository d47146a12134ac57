// Uploads a 5 MB and a 50 MB file through send_upload and through the curl
// command line (the same multipart body, built by the same code, posted to the
// same upload endpoint of a zarn-cloud started for the run), alternating, and
// prints the median times and their ratio. Only the sending is timed: each
// round gets a fresh upload target from start_upload beforehand.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/service_client.h"
#include "service_process.h"
#include "sign_in_helper.h"

// Handed to posix_spawnp so that curl runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace zarn::cloud;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Needs at least one value: with none, n / 2 - 1 would wrap around. For nine values it picks index
// 4 of the sorted copy.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the command and answers what it wrote to its standard output.
std::string run(const std::vector<std::string>& command) {
  // A failed pipe or a command that cannot be started gives an empty string, and the exit code is
  // not passed on, so callers judge by the text. Standard error still goes where this process's
  // does.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  // posix_spawnp wants writable strings, hence the copy. The pointers are collected once args has
  // its final size, since growing it could move the strings.
  std::vector<std::string> args = command;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // With the parent's write end closed above, read returns 0 as soon as the child has closed its
  // own; otherwise the loop would wait forever.
  std::string out;
  char buffer[256];
  ssize_t n;
  while (rc == 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  // Waiting comes after reading, because a child blocked on a full pipe would never exit. It also
  // makes the caller's clock cover the end of the process.
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return out;
}

// Medians in seconds; main turns them into milliseconds for the table.
struct Result {
  double ours;
  double curl;           // the curl command, process start and exit included
  double curl_transfer;  // curl's own time_total: the request alone
};

Result measure(const testing::ServiceProcess& service, const ServiceConfig& config, const std::string& token,
               const std::vector<std::uint8_t>& file, int rounds, const std::string& scratch) {
  const Metadata metadata{.bytes = file.size(), .width = 1920, .height = 1080, .taken_at = 1700000000000};
  std::vector<double> ours, curl, curl_transfer;
  // With nine rounds the loop runs ten times, and the `round >= 0` tests keep nine values in each
  // list.
  for (int round = -1; round < rounds; ++round) {  // round -1 warms both up
    {
      auto started = start_upload(config, token, metadata);
      if (!started) throw std::runtime_error("start_upload: " + started.error().text);
      // The target was obtained before the clock starts, and the clock is read again before the
      // result is checked.
      const auto start = Clock::now();
      auto sent = send_upload(config, started->upload, file);
      const double elapsed = seconds_since(start);
      // One failure ends the whole benchmark, so a median never rests on fewer rounds than
      // announced.
      if (!sent) throw std::runtime_error("send_upload: " + sent.error().text);
      // The capture is deleted after its time is taken, so uploads do not pile up in the service
      // from round to round. A failed deletion is ignored.
      if (round >= 0) ours.push_back(elapsed);
      (void)delete_capture(config, token, started->id);
    }
    {
      auto started = start_upload(config, token, metadata);
      if (!started) throw std::runtime_error("start_upload: " + started.error().text);
      // The same boundary has to appear in the body and in the Content-Type header given to curl,
      // or the server could not split the parts.
      const std::string boundary = new_boundary();
      const std::string body = multipart_body(started->upload, file, boundary);
      const std::string body_file = scratch + "/body";
      // The temporary stream closes at the end of the statement, so the whole body is on disk
      // before curl starts. Building and writing it stay outside curl's time.
      std::ofstream(body_file, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
      const auto start = Clock::now();
      // Like send_upload: no proxy, no "Expect: 100-continue", the body from memory.
      const std::string answer =
          run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", "--noproxy", "*", "-H",
               "Expect:", "-H", "Content-Type: multipart/form-data; boundary=" + boundary, "--data-binary",
               "@" + body_file, started->upload.url});
      const double elapsed = seconds_since(start);
      // The space in the prefix separates the status from the time. An empty answer, as when curl
      // could not be started, fails here as well.
      if (!answer.starts_with("204 ")) throw std::runtime_error("curl answered " + answer);
      if (round >= 0) {
        curl.push_back(elapsed);
        // Skips "204 ", so "204 0.051" gives 0.051 seconds.
        curl_transfer.push_back(std::stod(answer.substr(4)));
      }
      (void)delete_capture(config, token, started->id);
    }
  }
  (void)service;
  return {median(ours), median(curl), median(curl_transfer)};
}

}  // namespace

int main() {
  try {
    // Declared inside the try block, so an exception destroys it before the handler prints the
    // message.
    testing::ServiceProcess service;
    auto tokens = testing::sign_in(service.identity_config(), "bench@example.com", "benchmark password");
    if (!tokens) throw std::runtime_error("sign-in: " + tokens.error());
    const ServiceConfig config = service.service_config();
    const std::string scratch = service.data_folder().string();

    // The fixed seed gives the same file contents in every run, and random bytes leave nothing for
    // compression to gain.
    std::mt19937_64 engine(42);
    // The version is the word after "curl " in the first line: five characters are skipped and the
    // text is cut at the next space. If curl gives no output, substr throws and the run ends in
    // the handler below.
    std::printf("zarn-cloud at %s, curl %s", service.base_url().c_str(),
                run({"curl", "--version"}).substr(5, run({"curl", "--version"}).find(' ', 5) - 5).c_str());
    std::printf("\nmedian times; curl: the whole command, and in brackets curl's own time_total of the request\n");
    std::printf("%-6s %13s %13s %15s %8s %10s\n", "file", "send_upload", "curl", "(curl request)", "ratio",
                "(to req.)");
    double ratio_50 = 0;
    // Both round counts are odd, so each median is a time that was really measured.
    for (const auto& [label, size, rounds] :
         {std::tuple{"5MB", size_t{5'000'000}, 9}, std::tuple{"50MB", size_t{50'000'000}, 7}}) {
      std::vector<std::uint8_t> file(size);
      // Fills eight bytes per step; both sizes are multiples of eight, so no tail stays zero. The
      // engine runs on between the sizes.
      for (size_t i = 0; i + 8 <= size; i += 8) {
        const auto word = engine();
        std::memcpy(file.data() + i, &word, 8);
      }
      const Result result = measure(service, config, tokens->access_token, file, rounds, scratch);
      // Below 1 send_upload was faster: 30 ms against 40 ms gives 0.75.
      const double ratio = result.ours / result.curl;
      std::printf("%-6s %10.1f ms %10.1f ms %12.1f ms %8.2f %10.2f\n", label, result.ours * 1000, result.curl * 1000,
                  result.curl_transfer * 1000, ratio, result.ours / result.curl_transfer);
      // Overwritten in each pass; the 50 MB file comes last, so its ratio is what remains for the
      // final line.
      ratio_50 = ratio;
    }
    std::printf("send_upload 50MB ratio to curl: %.2f\n", ratio_50);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-upload: %s\n", e.what());
    return 1;
  }
}
