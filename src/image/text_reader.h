#pragma once
// Reads the text of a picture with the Tesseract engine. The engine and its
// language data (tens of megabytes) are loaded on the first reading and let go
// after a while without one, so an idle program does not carry them.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "image/reading_picture.h"

namespace tesseract {
class TessBaseAPI;
}

namespace zarn::image {

struct TextReaderOptions {
  std::chrono::milliseconds idle_release = std::chrono::minutes(1);
  // A locale name such as "de_DE.UTF-8"; its language is read besides English.
  std::string locale = "C";
};

class TextReader {
 public:
  explicit TextReader(TextReaderOptions options = {});
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The text, lines kept and each trimmed, with no blank lines at either end;
  // empty when there is none. Fails with a sentence for the user when no
  // language data can be loaded. Blocks; call it off the event loop.
  std::expected<std::string, std::string> read(const GreyPicture& picture);

  // Whether the engine is in memory now.
  bool loaded() const;
  // The languages loaded, joined by "+", once loaded.
  std::string languages() const;

 private:
  std::expected<void, std::string> load();
  void release_when_idle(std::stop_token stop);

  TextReaderOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable_any used_;
  std::unique_ptr<tesseract::TessBaseAPI> engine_;
  std::string languages_;
  std::chrono::steady_clock::time_point last_use_{};
  std::jthread releaser_;
};

// Removes spaces at the ends of every line, and blank lines at the start and end.
std::string trimmed_text(std::string_view text);

}  // namespace zarn::image
