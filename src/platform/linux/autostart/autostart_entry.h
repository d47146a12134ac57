#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/login_start.h"

namespace zarn::linux_autostart {

inline constexpr const char* entry_file_name = "app.zarn.screenzarn.desktop";

// The program's entry in an XDG autostart folder. The file itself is the
// setting: it is read on every question, so an entry the user removed, wrote
// or disabled with another tool counts as it stands.
//
// Turning on leaves an entry that is already on as it is (its own command and
// arguments stay); a missing, disabled or unreadable one is replaced by a new
// entry that starts `program`. Turning off removes the file.
class AutostartEntry final : public platform::LoginStart {
 public:
  // An empty `program` (its location unknown) cannot be turned on.
  AutostartEntry(std::filesystem::path folder, std::filesystem::path program);

  platform::LoginStartState state() override;
  std::expected<void, std::string> set(platform::LoginStartState wanted) override;

  std::filesystem::path file() const { return folder_ / entry_file_name; }

 private:
  std::expected<void, std::string> write();
  std::expected<void, std::string> remove();

  std::filesystem::path folder_;
  std::filesystem::path program_;
  std::mutex mutex_;
};

// The value of an Exec key that runs `program` without arguments, quoted and
// escaped as freedesktop.org desktop entries want it (before the key
// file's own escaping of backslashes, which the writer adds).
std::string exec_command(const std::filesystem::path& program);

// The running program's file, from the target of /proc/self/exe. A program
// replaced while it runs (an upgrade) reads as "PATH (deleted)"; the new one
// lives at PATH.
std::filesystem::path program_from_link(const std::string& link_target);

// The entry in the user's autostart folder ($XDG_CONFIG_HOME/autostart) for the
// running program.
std::unique_ptr<platform::LoginStart> make_login_start();

}  // namespace zarn::linux_autostart
