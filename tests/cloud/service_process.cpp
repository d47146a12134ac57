/*
 * Runs a zarn-cloud executable as a child process for the length of a test. The constructor makes
 * a scratch folder, completes the arguments, starts the child with its output sent to files there,
 * and polls the output file until the listening address appears. That address feeds the client
 * settings. stop() ends and reaps the child, and the destructor calls it before removing the
 * folder, which has to outlive the process that writes to it.
 */
#include "service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "test_storage.h"
#include "zarn/build_config.h"

extern char** environ;

namespace zarn::cloud::testing {
namespace {

// A file that is missing or cannot be opened gives an empty string, so callers can poll without
// checking first.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string default_service_binary() {
  // An environment variable set to an empty string counts as unset and falls through to the path
  // compiled in.
  if (const char* path = std::getenv("ZARN_CLOUD_BINARY"); path && *path) return path;
  return ZARN_CLOUD_BINARY;
}

std::expected<pid_t, int> spawn_with_output(std::vector<std::string> args, const std::filesystem::path& out_file,
                                            const std::filesystem::path& err_file) {
  std::vector<char*> argv;
  // argv points into the strings of args, which is taken by value and stays alive and unchanged
  // until the spawn below.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself and does not report through errno.
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

ServiceProcess::ServiceProcess(std::vector<std::string> extra_args, std::string binary) {
  std::string scratch_template = (std::filesystem::temp_directory_path() / "zarn-cloud-test.XXXXXX").string();
  if (!::mkdtemp(scratch_template.data())) throw std::runtime_error("cannot create a temporary folder");
  scratch_ = scratch_template;
  data_ = scratch_ / "data";
  const auto out_file = scratch_ / "stdout";
  const auto err_file = scratch_ / "stderr";

  std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--data", data_.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // Looks at args as it stands at each call and matches whole arguments only. An option the caller
  // gave is therefore found, and the default for it is left out.
  auto given = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
  // The tests make many accounts from one loopback address within moments;
  // the limits on sign-up are tried by the tests that set them.
  for (const char* rate : {"--sign-up-rate-per-address", "--sign-up-rate"}) {
    if (!given(rate)) args.insert(args.end(), {rate, "100000/100000"});
  }
  const ServiceStorage storage = service_storage();
  // The database is added for both Postgres kinds of storage, the bucket only for the one that has
  // it. Options the caller named win over either.
  if (storage != ServiceStorage::Embedded && !given("--database")) {
    args.insert(args.end(), {"--database", fresh_postgres_database()});
  }
  if (storage == ServiceStorage::PostgresAndBucket && !given("--storage")) {
    const auto bucket = bucket_options(scratch_);
    args.insert(args.end(), bucket.begin(), bucket.end());
  }
  // Read after the defaults are in, so it finds the caller's database or the fresh one. The second
  // condition guards against "--database" as the last argument with no value.
  if (auto named = std::find(args.begin(), args.end(), "--database"); named != args.end() && named + 1 != args.end()) {
    database_ = *(named + 1);
  }
  const auto spawned = spawn_with_output(std::move(args), out_file, err_file);
  if (!spawned) {
    std::filesystem::remove_all(scratch_);
    throw std::runtime_error("cannot start " + binary);
  }
  pid_ = *spawned;

  const std::string marker = "listening on ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = read_file(out_file);
    if (const size_t at = out.find(marker); at != std::string::npos && out.find('\n', at) != std::string::npos) {
      base_url_ = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
      port_ = std::stoi(base_url_.substr(base_url_.rfind(':') + 1));
      return;
    }
    int status = 0;
    // A child that has ended is reaped by this very call, so its id is dropped at once. The folder
    // is removed by hand here because the destructor does not run when a constructor throws, and
    // the error output is read before that.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      const std::string err = read_file(err_file);
      std::filesystem::remove_all(scratch_);
      throw std::runtime_error("zarn-cloud ended at start: " + err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
  std::filesystem::remove_all(scratch_);
  throw std::runtime_error("zarn-cloud did not start listening within 15 s");
}

void ServiceProcess::stop() {
  if (pid_ <= 0) return;
  // A service that ended before its test was done (a crash, a sanitizer's
  // report) shows up as failed requests; what it wrote says why.
  int early = 0;
  // Checked before any signal is sent, because waitpid with WNOHANG would report a crash and a
  // requested end alike afterwards.
  if (::waitpid(pid_, &early, WNOHANG) == pid_) {
    std::fprintf(stderr, "zarn-cloud (pid %d) had ended before it was stopped (%s %d); it wrote:\n%s\n", pid_,
                 WIFSIGNALED(early) ? "signal" : "status", WIFSIGNALED(early) ? WTERMSIG(early) : WEXITSTATUS(early),
                 read_file(scratch_ / "stderr").c_str());
    pid_ = -1;
    return;
  }
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // Zero means the child is still running. Any other result, an error included, ends the wait.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The cleared id makes a second call, such as the destructor's after an explicit stop(), return
  // at once and never signal a reused process id.
  pid_ = -1;
}

ServiceProcess::~ServiceProcess() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(scratch_, ec);
}

IdentityConfig ServiceProcess::identity_config() const { return IdentityConfig{base_url_, zarn::build::client_id}; }

ServiceConfig ServiceProcess::service_config() const { return ServiceConfig{base_url_ + "/v1"}; }

}  // namespace zarn::cloud::testing
