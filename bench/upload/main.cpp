// Uploads a 5 MB and a 50 MB PNG through send_upload and through the curl
// command line (the same multipart body, built by the same code, posted to the
// same upload endpoint of a zarn-cloud started for the run), alternating, and
// prints the median times and their ratio. Only the sending is timed: each
// round gets a fresh upload target from start_upload beforehand.
//   bench-upload           the 5 MB and 50 MB files
//   bench-upload --quick   one 1 MB file, three rounds: that the path still works
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/service_client.h"
#include "image/png.h"
#include "run_mode.h"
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

// The CRC of a PNG chunk (its type and data), bit by bit: it only ever sums
// the small padding chunk.
std::uint32_t chunk_crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A tEXt chunk whose whole length (with its head and CRC) is `bytes`, at least
// comment_chunk_bytes: a comment of spaces, which a reader ignores or keeps as text.
constexpr std::string_view comment_head{"tEXtComment\0", 12};  // type, keyword, separator
constexpr std::size_t comment_chunk_bytes = 8 + comment_head.size();

std::vector<std::uint8_t> comment_chunk(std::size_t bytes) {
  std::string body(comment_head);
  body.resize(bytes - 8, ' ');
  const std::span<const std::uint8_t> summed(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  std::vector<std::uint8_t> chunk;
  chunk.reserve(bytes);
  append_u32(chunk, static_cast<std::uint32_t>(body.size() - 4));
  chunk.insert(chunk.end(), summed.begin(), summed.end());
  append_u32(chunk, chunk_crc(summed));
  return chunk;
}

struct Picture {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A real PNG of exactly `bytes` bytes, which the service takes as a picture.
// Noise keeps it as incompressible as the random bytes the benchmark sent
// before the service checked what it stores: the project's encoder writes a
// picture 1920 pixels wide, a few rows short of the size so that a comment
// fits, and the comment, before IEND, makes up the rest.
std::expected<Picture, std::string> noise_png(std::size_t bytes, std::mt19937_64& engine) {
  constexpr std::uint32_t width = 1920;
  constexpr std::size_t row_bytes = 1 + width * 3;  // filter byte and RGB, about what noise compresses to
  constexpr std::size_t iend_bytes = 12;
  std::uint32_t height = static_cast<std::uint32_t>(std::max<std::size_t>(1, bytes / row_bytes));
  std::vector<std::uint8_t> bgrx(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i + 8 <= bgrx.size(); i += 8) {
    const auto word = engine();
    std::memcpy(bgrx.data() + i, &word, 8);
  }
  for (;;) {
    auto png = zarn::image::encode_png_bgrx(bgrx.data(), std::size_t{width} * 4, width, height);
    if (!png) return std::unexpected(png.error());
    const std::size_t wanted = png->size() + comment_chunk_bytes;
    if (wanted <= bytes) {
      const auto comment = comment_chunk(bytes - png->size());
      png->insert(png->end() - iend_bytes, comment.begin(), comment.end());
      return Picture{std::move(*png), width, height};
    }
    const std::size_t fewer = (wanted - bytes) / row_bytes + 1;
    if (fewer >= height) return std::unexpected("no PNG fits in " + std::to_string(bytes) + " bytes");
    height -= static_cast<std::uint32_t>(fewer);
  }
}

// The file must be what it claims, or the service refuses it (415) and the
// benchmark measures nothing.
std::expected<Picture, std::string> checked_noise_png(std::size_t bytes, std::mt19937_64& engine) {
  auto picture = noise_png(bytes, engine);
  if (!picture) return picture;
  auto decoded = zarn::image::decode_png_rgba(picture->png);
  if (!decoded) return std::unexpected("the padded PNG does not decode: " + decoded.error());
  if (picture->png.size() != bytes) return std::unexpected("the padded PNG has another size");
  return picture;
}

struct Size {
  const char* label;
  std::size_t bytes;
  int rounds;
};

std::vector<Size> sizes_for(zarn::bench::RunMode mode) {
  if (mode == zarn::bench::RunMode::Quick) return {{"1MB", 1'000'000, 3}};
  return {{"5MB", 5'000'000, 9}, {"50MB", 50'000'000, 7}};
}

// Medians in seconds; main turns them into milliseconds for the table.
struct Result {
  double ours;
  double curl;           // the curl command, process start and exit included
  double curl_transfer;  // curl's own time_total: the request alone
};

Result measure(const testing::ServiceProcess& service, const ServiceConfig& config, const std::string& token,
               const Picture& picture, int rounds, const std::string& scratch) {
  const std::vector<std::uint8_t>& file = picture.png;
  const Metadata metadata{
      .bytes = file.size(), .width = picture.width, .height = picture.height, .taken_at = 1700000000000};
  std::vector<double> ours, curl, curl_transfer;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms both up
    {
      auto started = start_upload(config, token, metadata);
      if (!started) throw std::runtime_error("start_upload: " + started.error().text);
      const auto start = Clock::now();
      auto sent = send_upload(config, started->upload, file);
      const double elapsed = seconds_since(start);
      if (!sent) throw std::runtime_error("send_upload: " + sent.error().text);
      if (round >= 0) ours.push_back(elapsed);
      (void)delete_capture(config, token, started->id);
    }
    {
      auto started = start_upload(config, token, metadata);
      if (!started) throw std::runtime_error("start_upload: " + started.error().text);
      const std::string boundary = new_boundary();
      const std::string body = multipart_body(started->upload, file, boundary);
      const std::string body_file = scratch + "/body";
      std::ofstream(body_file, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
      const auto start = Clock::now();
      // Like send_upload: no proxy, no "Expect: 100-continue", the body from memory.
      const std::string answer =
          run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", "--noproxy", "*", "-H",
               "Expect:", "-H", "Content-Type: multipart/form-data; boundary=" + boundary, "--data-binary",
               "@" + body_file, started->upload.url});
      const double elapsed = seconds_since(start);
      if (!answer.starts_with("204 ")) throw std::runtime_error("curl answered " + answer);
      if (round >= 0) {
        curl.push_back(elapsed);
        curl_transfer.push_back(std::stod(answer.substr(4)));
      }
      (void)delete_capture(config, token, started->id);
    }
  }
  (void)service;
  return {median(ours), median(curl), median(curl_transfer)};
}

}  // namespace

int main(int argc, char** argv) {
  const zarn::bench::RunMode mode = zarn::bench::read_arguments(argc, argv).mode;
  try {
    testing::ServiceProcess service;
    auto tokens = testing::sign_in(service.identity_config(), "bench@example.com", "benchmark password");
    if (!tokens) throw std::runtime_error("sign-in: " + tokens.error());
    const ServiceConfig config = service.service_config();
    const std::string scratch = service.data_folder().string();

    std::mt19937_64 engine(42);
    std::printf("zarn-cloud at %s, curl %s", service.base_url().c_str(),
                run({"curl", "--version"}).substr(5, run({"curl", "--version"}).find(' ', 5) - 5).c_str());
    std::printf("\nfiles: PNGs of noise 1920 pixels wide, made up to their size with a comment");
    std::printf("\nmedian times; curl: the whole command, and in brackets curl's own time_total of the request\n");
    std::printf("%-6s %13s %13s %15s %8s %10s\n", "file", "send_upload", "curl", "(curl request)", "ratio",
                "(to req.)");
    double last_ratio = 0;
    const char* last_label = "";
    for (const auto& [label, bytes, rounds] : sizes_for(mode)) {
      auto picture = checked_noise_png(bytes, engine);
      if (!picture) throw std::runtime_error(label + std::string(" PNG: ") + picture.error());
      const Result result = measure(service, config, tokens->access_token, *picture, rounds, scratch);
      const double ratio = result.ours / result.curl;
      std::printf("%-6s %10.1f ms %10.1f ms %12.1f ms %8.2f %10.2f\n", label, result.ours * 1000, result.curl * 1000,
                  result.curl_transfer * 1000, ratio, result.ours / result.curl_transfer);
      last_ratio = ratio;
      last_label = label;
    }
    std::printf("send_upload %s ratio to curl: %.2f\n", last_label, last_ratio);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-upload: %s\n", e.what());
    return 1;
  }
}
