#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zarn::platform {

// Where the user wants a file saved.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Asks in the desktop's own file chooser (through the desktop portal where
  // there is one, the toolkit's otherwise), offering `suggested_name`, which
  // also asks before a file is replaced. Blocks the calling thread until the
  // user answers: never call it on the event-loop thread. None: cancelled.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> choose_save_path(
      const std::string& suggested_name) = 0;
};

std::unique_ptr<FileChooser> make_file_chooser();

}  // namespace zarn::platform
