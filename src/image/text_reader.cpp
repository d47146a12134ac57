#include "image/text_reader.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>

#include "image/text_languages.h"

namespace zarn::image {
namespace {

using Clock = std::chrono::steady_clock;

// The engine takes a resolution to judge sizes by; screens are about 96 dots
// per inch, and an enlarged picture is that many times finer.
constexpr int screen_dpi = 96;

// The engine's parallel regions are small: handing them to more threads cost
// more than it gave (a 640 x 160 area of eight lines took 1.2 s on three cores
// and 0.36 s on one), so the reading thread runs them alone. They ask for
// their own number of threads, so only a limit of no active levels holds
// them. The OpenMP runtime is the one the engine's library brought in (GCC's,
// whatever compiled this), so its function is looked up in the process; an
// engine built without OpenMP has none and needs none.
void run_engine_on_this_thread_only() {
  using SetMaxActiveLevels = void (*)(int);
  static const auto set_levels = reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels != nullptr) set_levels(0);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string trimmed_text(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    out.append(line);
    out.push_back('\n');
    start = end + 1;
  }
  const std::size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1);
}

TextReader::TextReader(TextReaderOptions options)
    : options_(std::move(options)), releaser_([this](std::stop_token stop) { release_when_idle(stop); }) {}

TextReader::~TextReader() {
  releaser_.request_stop();
  releaser_.join();
  if (engine_) engine_->End();
}

bool TextReader::loaded() const {
  std::lock_guard lock(mutex_);
  return engine_ != nullptr;
}

std::string TextReader::languages() const {
  std::lock_guard lock(mutex_);
  return languages_;
}

std::expected<void, std::string> TextReader::load() {
  if (engine_) return {};
  const auto folder = text_data_folder();
  if (!folder) return std::unexpected(no_text_data);
  const std::string languages = languages_to_load(options_.locale, *folder);
  if (languages.empty()) return std::unexpected(no_text_data);
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  if (engine->Init(folder->c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
    return std::unexpected("Could not read text: the recognition data for " + languages + " in " + folder->string() +
                           " could not be loaded.");
  }
  // A single block keeps the lines of a table or of code as they are on
  // screen, where finding columns would read a table column by column; the
  // spaces between words keep the alignment.
  engine->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  engine->SetVariable("preserve_interword_spaces", "1");
  // Its remarks on the pictures ("Empty page!!") are no concern of the user's.
  engine->SetVariable("debug_file", "/dev/null");
  engine_ = std::move(engine);
  languages_ = languages;
  return {};
}

std::expected<std::string, std::string> TextReader::read(const GreyPicture& picture) {
  std::unique_lock lock(mutex_);
  if (auto loaded = load(); !loaded) return std::unexpected(loaded.error());
  run_engine_on_this_thread_only();
  std::string text;
  if (picture.width > 0 && picture.height > 0) {
    engine_->SetImage(picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height), 1,
                      static_cast<int>(picture.width));
    engine_->SetSourceResolution(screen_dpi * static_cast<int>(picture.scale));
    std::unique_ptr<char[]> recognised(engine_->GetUTF8Text());
    if (recognised) text = trimmed_text(recognised.get());
    engine_->Clear();
  }
  last_use_ = Clock::now();
  lock.unlock();
  used_.notify_all();
  return text;
}

void TextReader::release_when_idle(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!engine_) {
      used_.wait(lock, stop, [this] { return engine_ != nullptr; });
      continue;
    }
    const auto deadline = last_use_ + options_.idle_release;
    if (Clock::now() >= deadline) {
      engine_->End();
      engine_.reset();
      languages_.clear();
      continue;
    }
    const auto seen = last_use_;
    used_.wait_until(lock, stop, deadline, [this, seen] { return last_use_ != seen; });
  }
}

}  // namespace zarn::image
