// state.json as the program finds it at start: whatever another program, a
// full disk or a hostile hand left there loads as a bounded, consistent store
// that is written and read back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "check.h"
#include "core/store.h"

namespace {

const std::filesystem::path& state_file() {
  static const std::filesystem::path path = [] {
    char folder[] = "/dev/shm/zarn-fuzz-state.XXXXXX";
    FUZZ_CHECK(mkdtemp(folder) != nullptr);
    return std::filesystem::path(folder) / "state.json";
  }();
  return path;
}

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FUZZ_CHECK(out.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& path = state_file();
  write_file(path, data, size);
  const zarn::Store loaded = zarn::load_store(path);
  FUZZ_CHECK(loaded.history.size() <= zarn::max_history);
  std::set<std::uint64_t> ids;
  for (const auto& entry : loaded.history) {
    FUZZ_CHECK(ids.insert(entry.id).second);
    FUZZ_CHECK(entry.id <= loaded.next_id);
  }
  const std::string text = zarn::store_text(loaded);
  write_file(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const zarn::Store again = zarn::load_store(path);
  FUZZ_CHECK(zarn::store_text(again) == text);
  return 0;
}
