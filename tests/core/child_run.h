// A call run in a child process of its own under a deadline, so that a call
// that blocks or reads without end fails its test instead of hanging it.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

// What the call answered, what it wrote to the standard error stream, and how
// many bytes the child read from files meanwhile.
struct ChildRun {
  std::string answer;
  std::string error_stream;
  std::uint64_t bytes_read = 0;
};

namespace child_run_detail {

// The kernel's count of bytes this process has read, every file together.
inline std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

inline void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Three fields, each its length in decimal and a new line, then its bytes.
inline std::string framed(const ChildRun& run) {
  std::string out;
  for (const std::string& field : {run.answer, run.error_stream, std::to_string(run.bytes_read)}) {
    out += std::to_string(field.size()) + "\n" + field;
  }
  return out;
}

inline std::optional<ChildRun> unframed(const std::string& bytes) {
  std::string fields[3];
  std::size_t at = 0;
  for (std::string& field : fields) {
    const std::size_t line_end = bytes.find('\n', at);
    if (line_end == std::string::npos) return std::nullopt;
    const std::size_t length = std::stoul(bytes.substr(at, line_end - at));
    if (line_end + 1 + length > bytes.size()) return std::nullopt;
    field = bytes.substr(line_end + 1, length);
    at = line_end + 1 + length;
  }
  return ChildRun{fields[0], fields[1], std::stoull(fields[2])};
}

[[noreturn]] inline void run_child(const std::function<std::string()>& call, int result_fd) {
  std::FILE* error_copy = std::tmpfile();
  if (error_copy == nullptr) ::_exit(1);
  std::fflush(stderr);
  ::dup2(::fileno(error_copy), STDERR_FILENO);
  ChildRun run;
  const std::uint64_t before = bytes_read_so_far();
  run.answer = call();
  run.bytes_read = bytes_read_so_far() - before;
  std::fflush(stderr);
  std::rewind(error_copy);
  for (int c = std::fgetc(error_copy); c != EOF; c = std::fgetc(error_copy)) run.error_stream += static_cast<char>(c);
  write_all(result_fd, framed(run));
  ::_exit(0);
}

}  // namespace child_run_detail

// None when the call has not ended by the deadline: the child is then killed.
inline std::optional<ChildRun> run_in_child(const std::function<std::string()>& call,
                                            std::chrono::milliseconds deadline) {
  int result[2];
  if (::pipe(result) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(result[0]);
    child_run_detail::run_child(call, result[1]);
  }
  ::close(result[1]);
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::string bytes;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{result[0], POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char piece[4096];
    const ssize_t n = ::read(result[0], piece, sizeof piece);
    if (n > 0) bytes.append(piece, static_cast<std::size_t>(n));
    ended = n <= 0;
  }
  ::close(result[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return child_run_detail::unframed(bytes);
}
