#pragma once
// A headless sway of the test's own (software rendering, no input devices, no
// XWayland), so that Wayland tests never disturb each other or a desktop. sway
// refuses to run as root: as root it runs as the unprivileged user `nobody`.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zarn::test {

class PrivateSway {
 public:
  PrivateSway() {
    char pattern[] = "/tmp/zarn-sway.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    std::ofstream(folder_ / "config") << "xwayland disable\n";
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr) return;
      uid = nobody->pw_uid;
      gid = nobody->pw_gid;
      if (chown(folder_.c_str(), uid, gid) != 0) return;
    }
    chmod(folder_.c_str(), 0700);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int log = open((folder_ / "sway.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 1);
      dup2(log, 2);
      if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
      const std::string runtime = "XDG_RUNTIME_DIR=" + folder_.string();
      const std::string home = "HOME=" + folder_.string();
      std::vector<std::string> env = {runtime, home, "PATH=/usr/bin:/bin", "WLR_BACKENDS=headless",
                                      "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      const std::string config = (folder_ / "config").string();
      execle("/usr/bin/sway", "sway", "-c", config.c_str(), static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    // Ready once both its Wayland socket and its command socket exist.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && (socket_.empty() || command_socket_.empty())) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_socket()) continue;
        if (name.starts_with("wayland-")) socket_ = entry.path().string();
        if (name.starts_with("sway-ipc.")) command_socket_ = entry.path().string();
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ok()) return;
    if (const char* old = std::getenv("WAYLAND_DISPLAY")) old_display_ = old;
    setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
  }

  ~PrivateSway() {
    if (pid_ > 0) {
      // sway may still be busy with a client going away: it gets a moment.
      kill(-pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(-pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!socket_.empty()) {
      if (old_display_.empty())
        unsetenv("WAYLAND_DISPLAY");
      else
        setenv("WAYLAND_DISPLAY", old_display_.c_str(), 1);
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  PrivateSway(const PrivateSway&) = delete;
  PrivateSway& operator=(const PrivateSway&) = delete;

  bool ok() const { return pid_ > 0 && !socket_.empty() && !command_socket_.empty(); }
  // For WAYLAND_DISPLAY: an absolute path, so any user's client can reach it.
  const std::string& socket() const { return socket_; }
  // Readable by the compositor's user (backgrounds, say).
  const std::filesystem::path& folder() const { return folder_; }
  std::string log() const {
    std::ifstream in(folder_ / "sway.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // One sway command (as `swaymsg` takes it); true when sway carried it out.
  bool command(const std::string& text) const {
    const std::string line = "swaymsg -s '" + command_socket_ + "' " + text + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path folder_;
  std::string socket_;
  std::string command_socket_;
  std::string old_display_;
};

}  // namespace zarn::test
