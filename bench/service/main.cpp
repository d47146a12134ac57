// 200 clients at once asking for share pages, pictures and direct picture
// links (/s/{share}.png): zarn-cloud with its embedded storage, with
// PostgreSQL and an S3 bucket in one process and in two, and nginx serving the same page and picture bytes as static files, all
// in one run on one machine. Prints requests/s, p50, p99 and failed requests
// for each; the last two lines are the direct picture link's p99 (embedded)
// over nginx's picture p99, and the worst share-page p99 of the service over
// nginx's. Run inside scripts/test-env (PostgreSQL and the S3 emulator):
//   bench-service [seconds per phase] [clients]
//   bench-service --quick    16 clients, half a second per phase: that every set-up still serves
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cloud/service_client.h"
#include "http_load.h"
#include "image/png.h"
#include "run_mode.h"
#include "service_process.h"
#include "sign_in_helper.h"
#include "temporary_folder.h"
#include "test_storage.h"

namespace {

namespace bench = zarn::bench;
namespace cloud = zarn::cloud;
using cloud::testing::ServiceProcess;
using Clock = std::chrono::steady_clock;

constexpr int captures_count = 4;

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Noise, so that the PNG keeps about three bytes a pixel: 104 x 104 pixels
// come to a little over 32 KB, the size of a small screenshot of text.
std::vector<std::uint8_t> noise_png(unsigned seed) {
  constexpr std::uint32_t side = 104;
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bgrx(side * side * 4);
  for (auto& byte : bgrx) byte = static_cast<std::uint8_t>(random());
  auto png = zarn::image::encode_png_bgrx(bgrx.data(), side * 4, side, side);
  if (!png) throw std::runtime_error("cannot encode a picture: " + png.error());
  return *png;
}

// One capture as the clients see it: its share page's path and what the
// service answers there and at its picture.
struct Shared {
  std::string page_path;
  std::string page_body;
  std::string picture_answer;  // the whole answer: the PNG, or the 302 to the bucket
};

std::string get(int port, const std::string& path, int expected_status) {
  const int fd = bench::connect_loopback(port);
  std::string answer;
  const int status = fd < 0 ? 0 : bench::exchange(fd, bench::get_request(port, path), answer);
  if (fd >= 0) ::close(fd);
  if (status != expected_status) {
    throw std::runtime_error("GET " + path + " answered " + std::to_string(status) + " instead of " +
                             std::to_string(expected_status));
  }
  return answer;
}

// Signs in, uploads and confirms every picture through the first process, and
// reads back each share page and picture answer (through the last process, so
// that with two both are seen to serve them).
std::vector<Shared> share(const std::vector<std::unique_ptr<ServiceProcess>>& processes,
                          const std::vector<std::vector<std::uint8_t>>& pictures, int picture_status) {
  const ServiceProcess& first = *processes.front();
  auto tokens = cloud::testing::sign_in(first.identity_config(), "bench@example.com", "correct horse battery");
  if (!tokens) throw std::runtime_error("sign-in failed: " + tokens.error());
  std::vector<Shared> shared;
  for (const auto& png : pictures) {
    auto started = cloud::start_upload(first.service_config(), tokens->access_token,
                                       cloud::Metadata{.bytes = png.size(), .width = 104, .height = 104});
    if (!started) throw std::runtime_error("start_upload failed: " + started.error().text);
    if (auto sent = cloud::send_upload(first.service_config(), started->upload, png); !sent) {
      throw std::runtime_error("send_upload failed: " + sent.error().text);
    }
    if (auto confirmed = cloud::confirm_upload(first.service_config(), tokens->access_token, started->id); !confirmed) {
      throw std::runtime_error("confirm_upload failed: " + confirmed.error().text);
    }
    const int port = processes.back()->port();
    Shared s{.page_path = started->url.substr(first.base_url().size())};
    s.page_body = std::string(bench::answer_body(get(port, s.page_path, 200)));
    s.picture_answer = get(port, s.page_path + "/image", picture_status);
    const std::string direct = get(port, s.page_path + ".png", picture_status);
    const std::string_view uploaded(reinterpret_cast<const char*>(png.data()), png.size());
    if (picture_status == 200 &&
        (bench::answer_body(s.picture_answer) != uploaded || bench::answer_body(direct) != uploaded)) {
      throw std::runtime_error("the service answers other bytes than the uploaded picture");
    }
    shared.push_back(std::move(s));
  }
  return shared;
}

// Clients spread evenly over every process and every capture.
std::vector<bench::Target> targets(const std::vector<std::unique_ptr<ServiceProcess>>& processes,
                                   const std::vector<Shared>& shared, const std::string& suffix) {
  std::vector<bench::Target> all;
  for (std::size_t j = 0; j < processes.size() * shared.size(); ++j) {
    all.push_back({processes[j % processes.size()]->port(), shared[j / processes.size()].page_path + suffix});
  }
  return all;
}

// nginx from the distribution, as the current user, on a free loopback port,
// serving page-N.html and image-N.png from a folder of its own.
class StaticServer {
 public:
  explicit StaticServer(const std::vector<Shared>& shared) {
    const auto root = folder_.path() / "www";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(folder_.path() / "temp");
    for (std::size_t k = 0; k < shared.size(); ++k) {
      write_file(root / ("page-" + std::to_string(k) + ".html"), shared[k].page_body);
      write_file(root / ("image-" + std::to_string(k) + ".png"), bench::answer_body(shared[k].picture_answer));
    }
    // The port is free when asked; another program may take it before nginx
    // binds it, so a start that fails is tried again on another.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) start(free_port());
    if (port_ == 0) throw std::runtime_error("nginx did not start: " + read_log());
  }
  ~StaticServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  int port() const { return port_; }
  static std::string page_path(std::size_t k) { return "/page-" + std::to_string(k) + ".html"; }
  static std::string picture_path(std::size_t k) { return "/image-" + std::to_string(k) + ".png"; }

 private:
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }

  static std::string binary() {
    if (const char* given = std::getenv("ZARN_NGINX"); given && *given) return given;
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
      if (::access(path, X_OK) == 0) return path;
    }
    return "nginx";
  }

  std::string read_log() const {
    std::string text;
    for (const char* name : {"stderr", "error.log"}) {
      std::ifstream in(folder_.path() / name);
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  void start(int port) {
    const std::string dir = folder_.path().string();
    // Workers as many as the cores, keep-alive for the whole run (nginx
    // otherwise closes a connection after 1000 requests, which the clients
    // would count as failures), no access log, temporary files in the folder.
    std::string config =
        "daemon off;\nworker_processes auto;\npid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log warn;\n";
    // As root nginx would hand its workers to nobody, who cannot read the
    // owner-only folder; as anyone else the directive is refused.
    if (::geteuid() == 0) config += "user root;\n";
    config += "events { worker_connections 4096; }\nhttp {\n  access_log off;\n  sendfile on;\n  tcp_nodelay on;\n";
    config += "  keepalive_requests 100000000;\n  keepalive_timeout 300s;\n";
    config += "  types { text/html html; image/png png; }\n  default_type application/octet-stream;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      config += "  " + std::string(kind) + "_temp_path " + dir + "/temp/" + kind + ";\n";
    }
    config += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + dir + "/www;\n  }\n}\n";
    write_file(folder_.path() / "nginx.conf", config);

    const auto spawned =
        cloud::testing::spawn_with_output({binary(), "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"},
                                          folder_.path() / "stdout", folder_.path() / "stderr");
    if (!spawned) {
      throw std::runtime_error("cannot start " + binary() + " (package nginx): " + std::strerror(spawned.error()));
    }
    const pid_t pid = *spawned;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // it ended: the port was taken, or worse
      if (const int fd = bench::connect_loopback(port); fd >= 0) {
        ::close(fd);
        pid_ = pid;
        port_ = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  cloud::testing::TemporaryFolder folder_{"zarn-bench-service"};
  pid_t pid_ = -1;
  int port_ = 0;
};

std::uint64_t failed_total = 0;
int silent_phases = 0;  // phases without a single answer: they measured nothing

// Prints one phase's figures, each on its own line, and answers its p99.
double report(const std::string& side, const std::string& kind, const bench::Outcome& o) {
  const std::string label = side + ", " + kind + ":";
  const double p99 = bench::percentile(o.latencies_ms, 0.99);
  std::printf("%s requests/s %.0f\n", label.c_str(), static_cast<double>(o.latencies_ms.size()) / o.seconds);
  std::printf("%s p50 %.2f ms\n", label.c_str(), bench::percentile(o.latencies_ms, 0.50));
  std::printf("%s p99 %.2f ms\n", label.c_str(), p99);
  std::printf("%s failed requests %llu of %llu\n", label.c_str(), static_cast<unsigned long long>(o.failed),
              static_cast<unsigned long long>(o.latencies_ms.size() + o.failed));
  std::fflush(stdout);
  failed_total += o.failed;
  if (o.latencies_ms.empty()) ++silent_phases;
  return p99;
}

// The follow-up a browser makes after the 302: one client fetching the
// presigned address from the S3 emulator again and again. It measures the
// emulator (Node.js), not the service, so it is informative only.
void report_bucket_fetch(const std::string& redirect, std::size_t picture_bytes, std::chrono::milliseconds duration) {
  const std::string location(bench::answer_field(redirect, "Location"));
  const std::string scheme = "http://127.0.0.1:";
  if (!location.starts_with(scheme)) {
    std::printf("bucket follow-up fetch: not measured, the picture is at %s\n", location.c_str());
    return;
  }
  const std::size_t slash = location.find('/', scheme.size());
  const int port = std::atoi(location.substr(scheme.size(), slash - scheme.size()).c_str());
  const std::string request = bench::get_request(port, location.substr(slash));
  std::vector<double> latencies;
  std::uint64_t failed = 0;
  int fd = -1;
  std::string answer;
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    if (fd < 0) fd = bench::connect_loopback(port);
    const auto asked = Clock::now();
    if (fd >= 0 && bench::exchange(fd, request, answer) == 200 && bench::answer_body(answer).size() == picture_bytes) {
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    } else {
      ++failed;
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) ::close(fd);
  std::sort(latencies.begin(), latencies.end());
  std::printf(
      "informative, measures the S3 emulator and not the service: follow-up fetch of the presigned picture by one "
      "client, p50 %.2f ms, p99 %.2f ms, %zu fetches, %llu failed\n",
      bench::percentile(latencies, 0.50), bench::percentile(latencies, 0.99), latencies.size(),
      static_cast<unsigned long long>(failed));
}

struct Plan {
  std::chrono::milliseconds duration{5000};  // per phase
  int clients = 200;
  std::chrono::milliseconds bucket_fetch{2000};
};

Plan plan_for(const zarn::bench::Arguments& arguments) {
  using std::chrono::milliseconds;
  if (arguments.mode == zarn::bench::RunMode::Quick) {
    return {.duration = milliseconds(500), .clients = 16, .bucket_fetch = milliseconds(500)};
  }
  Plan plan;
  const auto& rest = arguments.rest;
  if (!rest.empty()) plan.duration = std::chrono::seconds(std::max(1, std::atoi(rest[0].c_str())));
  if (rest.size() > 1) plan.clients = std::max(1, std::atoi(rest[1].c_str()));
  return plan;
}

}  // namespace

int main(int argc, char** argv) {
  const Plan plan = plan_for(zarn::bench::read_arguments(argc, argv));
  const std::chrono::milliseconds duration = plan.duration;
  const int clients = plan.clients;
  // Each configuration names its storage itself; the tests' switch must not.
  ::unsetenv("ZARN_TEST_SERVICE_STORAGE");

  try {
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int k = 0; k < captures_count; ++k) pictures.push_back(noise_png(static_cast<unsigned>(k + 1)));

    std::vector<std::unique_ptr<ServiceProcess>> embedded;
    embedded.push_back(std::make_unique<ServiceProcess>());
    const std::vector<Shared> embedded_shared = share(embedded, pictures, 200);
    std::printf("bench-service: %d clients, %g s per phase, %d captures, share page %zu bytes, picture %zu bytes\n",
                clients, static_cast<double>(duration.count()) / 1000, captures_count,
                embedded_shared.front().page_body.size(), pictures.front().size());

    // The static server serves what the embedded service answered.
    StaticServer nginx(embedded_shared);
    std::vector<bench::Target> static_pages, static_pictures;
    for (std::size_t k = 0; k < embedded_shared.size(); ++k) {
      static_pages.push_back({nginx.port(), StaticServer::page_path(k)});
      static_pictures.push_back({nginx.port(), StaticServer::picture_path(k)});
      if (get(nginx.port(), StaticServer::page_path(k), 200).find(embedded_shared[k].page_body) == std::string::npos) {
        throw std::runtime_error("nginx serves another page than the service");
      }
    }
    const std::string static_side = "nginx static files";
    const double static_p99 = report(static_side, "share page", bench::load(static_pages, 200, clients, duration));
    const double static_picture_p99 =
        report(static_side, "picture", bench::load(static_pictures, 200, clients, duration));

    std::vector<double> service_page_p99;
    const std::string embedded_side = "zarn-cloud SQLite + folder, 1 process";
    service_page_p99.push_back(report(embedded_side, "share page",
                                      bench::load(targets(embedded, embedded_shared, ""), 200, clients, duration)));
    report(embedded_side, "picture", bench::load(targets(embedded, embedded_shared, "/image"), 200, clients, duration));
    // What an <img> on another site or a chat app's preview fetches.
    const double direct_p99 = report(embedded_side, "direct picture link",
                                     bench::load(targets(embedded, embedded_shared, ".png"), 200, clients, duration));
    embedded.clear();

    for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
      cloud::testing::TemporaryFolder shared_folder("zarn-bench-service");
      std::vector<std::string> args = {"--database", cloud::testing::fresh_postgres_database(), "--secrets",
                                       (shared_folder.path() / "secrets").string()};
      const auto bucket = cloud::testing::bucket_options(shared_folder.path());
      args.insert(args.end(), bucket.begin(), bucket.end());
      std::vector<std::unique_ptr<ServiceProcess>> processes;
      for (std::size_t i = 0; i < count; ++i) processes.push_back(std::make_unique<ServiceProcess>(args));
      const std::vector<Shared> shared = share(processes, pictures, 302);
      const std::string side =
          "zarn-cloud PostgreSQL + bucket, " + std::to_string(count) + (count == 1 ? " process" : " processes");
      service_page_p99.push_back(
          report(side, "share page", bench::load(targets(processes, shared, ""), 200, clients, duration)));
      report(side, "picture (the 302 to the bucket)",
             bench::load(targets(processes, shared, "/image"), 302, clients, duration));
      report(side, "direct picture link (the 302 to the bucket)",
             bench::load(targets(processes, shared, ".png"), 302, clients, duration));
      if (count == 1) {
        report_bucket_fetch(shared.front().picture_answer, pictures.front().size(), plan.bucket_fetch);
      }
    }

    const double worst = *std::max_element(service_page_p99.begin(), service_page_p99.end());
    if (failed_total > 0) std::printf("failed requests in all: %llu\n", static_cast<unsigned long long>(failed_total));
    std::printf("direct picture link p99 ratio to static server: %.2f\n",
                direct_p99 / std::max(static_picture_p99, 1e-3));
    std::printf("share page p99 ratio to static server: %.2f\n", worst / std::max(static_p99, 1e-3));
    return failed_total == 0 && silent_phases == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-service: %s\n", e.what());
    return 1;
  }
}
