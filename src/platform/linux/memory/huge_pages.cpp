#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace zarn::platform {

void prefer_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = 2u << 20;
  if (data == nullptr || size < 2 * huge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  auto end = begin + size;
  begin = (begin + huge - 1) & ~(huge - 1);
  end &= ~(huge - 1);
  // Advice only: a kernel without transparent huge pages refuses it and nothing changes.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace zarn::platform
