#pragma once
#include <cstddef>

namespace zarn::platform {

// Asks for huge pages under a large buffer that is still untouched: filling it
// then takes a few page faults instead of one per 4 KiB, which on a virtual
// machine can cost more than writing the bytes. Only whole huge pages inside
// the buffer are affected, and small buffers are left alone.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace zarn::platform
